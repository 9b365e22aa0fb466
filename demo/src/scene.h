#pragma once
#include <ultra64.h>
#include <gbi.h>
#include <stdint.h>

/* The most commands demo_build_scene writes. */
#define DEMO_SCENE_MAX 32

/* Writes this frame's display list at dl and returns its command count. */
u32 demo_build_scene(Gfx* dl, void* framebuffer, u32 frame, u16 buttons);
