/* The demo's picture (scene.c). */
#pragma once
#include <ultra64.h>
#include <gbi.h>
#include <stdint.h>

/* How many of the save's test results the HUD shows, under the marks. */
#define DEMO_RESULT_MARKS 14

/* The most commands demo_build_scene writes. */
#define DEMO_SCENE_MAX 400

/* What a frame's list points at that changes from frame to frame: one of these per display list,
 * so that the list being drawn is never rewritten. */
typedef struct {
    Mtx projection[2]; /* one per player's view */
    Mtx floor[2];
    Mtx cube[2];
    Vp viewport[2];
    Vtx floor_vtx[4];
} DemoFrameData;

typedef struct {
    void* framebuffer;
    void* depthbuffer;
    u32 frame;
    u16 held;    /* buttons held on controller 1 */
    u16 ever;    /* buttons ever pressed, from the save */
} DemoSceneInput;

/* Builds the static parts (the cube, the texture loads); call once after demo_assets_load. */
void demo_scene_init(void);
/* Registers the demo's per-player state with the kit's player switch. */
void demo_scene_register(void);
/* Latches the split-screen options for the demo's test (options.c). */
void demo_options_test_start(void);
/* Writes this frame's display list at dl and its data at data; returns the command count. */
u32 demo_build_scene(Gfx* dl, DemoFrameData* data, const DemoSceneInput* in);
