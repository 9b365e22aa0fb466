/* The options the host writes through the module's exports before boot (and some while the game
 * runs): output aspect, fill screen, split-screen and distance settings. */
#include <ultratypes.h>

float kelo_widescreen_aspect = 0.0f;
int kelo_fill_screen = 0;
int kelo_split = 0;
int kelo_split_collide = 0;
int kelo_split_layout = 0;
int kelo_split_share = 0;
int kelo_split_req = 0;
int kelo_split_hint = 0;
int kelo_infinite_lod = 0;
int kelo_infinite_view_distance = 0;
