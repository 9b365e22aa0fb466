/* The demo's picture: a fill-cycle scene of a background, a floor band, a square that slides across
 * the screen with the frame number and a HUD bar whose length follows the buttons held. */
#include <ultra64.h>

#include "scene.h"

#define SCREEN_W 320
#define SCREEN_H 240

u32 demo_build_scene(Gfx* dl, void* framebuffer, u32 frame, u16 buttons) {
    Gfx* g = dl;
    u32 x = 16 + (frame * 2) % (SCREEN_W - 64);
    u32 bar = 40 + (u32)__builtin_popcount(buttons) * 16;
    gDPPipeSync(g++);
    gDPSetColorImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, (u32)(uintptr_t)framebuffer);
    gDPSetScissor(g++, 0, 0, SCREEN_W, SCREEN_H);
    gDPSetCycleType(g++, G_CYC_FILL);
    /* Sky. */
    gDPSetFillColor(g++, (GPACK_RGBA5551(40, 80, 160, 1) << 16) | GPACK_RGBA5551(40, 80, 160, 1));
    gDPFillRectangle(g++, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
    /* Floor. */
    gDPPipeSync(g++);
    gDPSetFillColor(g++, (GPACK_RGBA5551(60, 160, 60, 1) << 16) | GPACK_RGBA5551(60, 160, 60, 1));
    gDPFillRectangle(g++, 0, 170, SCREEN_W - 1, SCREEN_H - 1);
    /* The sliding square. */
    gDPPipeSync(g++);
    gDPSetFillColor(g++, (GPACK_RGBA5551(240, 200, 40, 1) << 16) | GPACK_RGBA5551(240, 200, 40, 1));
    gDPFillRectangle(g++, x, 120, x + 31, 151);
    /* HUD bar. */
    gDPPipeSync(g++);
    gDPSetFillColor(g++, (GPACK_RGBA5551(250, 250, 250, 1) << 16) | GPACK_RGBA5551(250, 250, 250, 1));
    gDPFillRectangle(g++, 16, 12, 16 + bar, 19);
    gDPFullSync(g++);
    gSPEndDisplayList(g++);
    return (u32)(g - dl);
}
