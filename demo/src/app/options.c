/* The options the host writes through the module's exports before boot (and some while the game
 * runs): output aspect, fill screen, split-screen and distance settings. */
#include <ultratypes.h>

f32 kelo_widescreen_aspect = 0.0f;
s32 kelo_fill_screen = 0;
s32 kelo_split = 0;
s32 kelo_split_collide = 0;
s32 kelo_split_layout = 0;
s32 kelo_split_share = 0;
s32 kelo_split_req = -1; /* below 0: no switch requested */
s32 kelo_split_hint = 0;
s32 kelo_infinite_lod = 0;
s32 kelo_infinite_view_distance = 0;
