/* The demo's picture (scene.c). */
#pragma once
#include <ultra64.h>
#include <gbi.h>
#include <stdint.h>

/* How many of the save's test results the HUD shows, under the marks. */
#define DEMO_RESULT_MARKS 14

/* The most commands demo_build_scene writes. */
#define DEMO_SCENE_MAX 160

/* What a frame's list points at that changes from frame to frame: one of these per display list,
 * so that the list being drawn is never rewritten. */
typedef struct {
    Mtx projection;
    Mtx floor;
    Mtx cube;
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
/* Writes this frame's display list at dl and its data at data; returns the command count. */
u32 demo_build_scene(Gfx* dl, DemoFrameData* data, const DemoSceneInput* in);
