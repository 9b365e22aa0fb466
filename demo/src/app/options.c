/* The options the host writes through the module's exports (the build kit defines them): the demo
 * latches the split-screen ones at the start of its one test, as the game does at each test start,
 * and applies a pending on/off request there. */
#include <ultra64.h>

#include "scene.h"

void demo_options_test_start(void) {
    if (kelo_split_req >= 0) {
        kelo_split = kelo_split_req;
        kelo_split_req = -1;
    }
    kelo_players = kelo_split ? 2 : 1;
    kelo_level_players = kelo_players; /* the demo's test supports split screen */
    kelo_split_lr = kelo_split_layout;
    if (kelo_players > 1) kelo_players_init();
}
