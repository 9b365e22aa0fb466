/* The game records that the build kit's native code works on (game_records.h), and the demo's
 * per-player registrations: the demo's only per-player state is its HUD's. */
#include <ultra64.h>
#include <string.h>

#include "game_records.h"
#include "scene.h"

GameChannel gGameChannels[2];
Gfx* gGameDisplayListHead;
s32 gGameTerrainCount;
GameTerrain* gGameTerrains[1];
GameGfxTable* gGameGfxTable;

/* The demo keeps the files it hands the loaders in RAM. */
void game_media_copy(void* dst, void* src, u32 size) { memcpy(dst, src, size); }

void* alHeapAlloc(ALHeap* hp, s32 count, s32 size) {
    const u32 bytes = ((u32)(count * size) + 15) & ~15u;
    u8* p = hp->cur;
    if (hp->cur + bytes > hp->base + hp->len) return NULL;
    hp->cur += bytes;
    hp->count++;
    return p;
}

void kelo_reg_hud(void) { demo_scene_register(); }

/* The demo has none of these modules: nothing to register. */
#define NO_REGIONS(name) \
    void name(void) {}
NO_REGIONS(kelo_reg_game)
NO_REGIONS(kelo_reg_camera)
NO_REGIONS(kelo_reg_shadow)
NO_REGIONS(kelo_reg_hang_glider0)
NO_REGIONS(kelo_reg_hang_glider1)
NO_REGIONS(kelo_reg_hang_glider2)
NO_REGIONS(kelo_reg_rocket_belt)
NO_REGIONS(kelo_reg_rocket_belt_sound)
NO_REGIONS(kelo_reg_rocket_belt_poses)
NO_REGIONS(kelo_reg_rocket_belt_move)
NO_REGIONS(kelo_reg_gyrocopter)
NO_REGIONS(kelo_reg_gyrocopter_sound)
NO_REGIONS(kelo_reg_gyrocopter_poses)
NO_REGIONS(kelo_reg_gyrocopter_move)
NO_REGIONS(kelo_reg_jumble_hopper)
NO_REGIONS(kelo_reg_plumeer)
NO_REGIONS(kelo_reg_plumeer_sound)
NO_REGIONS(kelo_reg_plumeer_flutter)
NO_REGIONS(kelo_reg_plumeer_move)
NO_REGIONS(kelo_reg_cannonball)
NO_REGIONS(kelo_reg_cannonball_pilot)
NO_REGIONS(kelo_reg_skydiving)
NO_REGIONS(kelo_reg_skydiving_drift)
NO_REGIONS(kelo_reg_skydiving_sound)
NO_REGIONS(kelo_reg_task)
NO_REGIONS(kelo_reg_snap)
