/* The demo's picture. Behind the HUD, a widened 3-D view: a checker floor that scrolls toward the
 * viewer and a textured cube that spins and bobs above it, z-buffered, in perspective. In front, the
 * HUD: a bar whose length follows the buttons held (element 1, top left), a row of marks for the
 * buttons ever pressed (element 2, top left), a glow that pulses (element 3, top right) and a
 * checker square sliding along the bottom (element 4, bottom centre). With split screen on, each
 * player gets a view (top/bottom or left/right) with its own camera and HUD; the markers come from
 * the build kit's functions. */
#include <ultra64.h>

#include "scene.h"
#include "assets.h"
#include "mtx.h"
#include "save.h"
#include "game_records.h"

#define SCREEN_W 320
#define SCREEN_H 240

#define CUBE_HALF 36
#define FLOOR_Y (-60)
#define FLOOR_NEAR (-60)
#define FLOOR_FAR (-900)
#define FLOOR_HALF_W 480
#define TEXELS(n) ((n) * 32) /* texture coordinates are 10.5 texels */

/* Each player's camera stands a little to the side of the other's (per-player state). */
static f32 sCameraX;
static Vtx sCube[24] __attribute__((aligned(8)));
static Gfx sCheckerLoad[8];
static Gfx sGlowLoad[8];

#define fill_word(r, g, b) ((GPACK_RGBA5551(r, g, b, 1) << 16) | GPACK_RGBA5551(r, g, b, 1))

/* The six faces: normal, then the face's u and v axes (u x v = normal), and a tint. */
static const s8 sFaces[6][9] = {
    {1, 0, 0, 0, 0, -1, 0, 1, 0},  {-1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 0, 0, 0, -1},
    {0, -1, 0, 1, 0, 0, 0, 0, 1},  {0, 0, 1, 1, 0, 0, 0, 1, 0},  {0, 0, -1, -1, 0, 0, 0, 1, 0},
};
static const u8 sTints[6][3] = {
    {255, 170, 150}, {150, 200, 255}, {255, 255, 255}, {120, 120, 140}, {255, 230, 120}, {170, 255, 170},
};

static void set_vtx(Vtx* v, s32 x, s32 y, s32 z, s32 s, s32 t, u8 r, u8 g, u8 b) {
    v->ob[0] = (s16)x;
    v->ob[1] = (s16)y;
    v->ob[2] = (s16)z;
    v->flag = 0;
    v->tc[0] = (s16)s;
    v->tc[1] = (s16)t;
    v->cn[0] = r;
    v->cn[1] = g;
    v->cn[2] = b;
    v->cn[3] = 255;
}

void demo_scene_init(void) {
    static const s8 corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    u32 f, c, i;
    for (f = 0; f < 6; f++) {
        const s8* n = sFaces[f];
        for (c = 0; c < 4; c++) {
            s32 p[3];
            for (i = 0; i < 3; i++) p[i] = CUBE_HALF * (n[i] + corner[c][0] * n[3 + i] + corner[c][1] * n[6 + i]);
            set_vtx(&sCube[4 * f + c], p[0], p[1], p[2], corner[c][0] > 0 ? TEXELS(32) : 0,
                    corner[c][1] > 0 ? 0 : TEXELS(32), sTints[f][0], sTints[f][1], sTints[f][2]);
        }
    }

    /* The checker: 32 x 32 RGBA16 in one block, wrapping (masks of 32 texels). */
    {
        Gfx* g = sCheckerLoad;
        gDPSetTextureImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, KELO_ADDR(demo_checker_texels));
        gDPSetTile(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, G_TX_WRAP, 5, 0, G_TX_WRAP, 5, 0);
        gDPLoadSync(g++);
        gDPLoadBlock(g++, G_TX_LOADTILE, 0, 0, 32 * 32 - 1, 2048 / 8); /* 8 words a row */
        gDPPipeSync(g++);
        gDPSetTile(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, 8, 0, G_TX_RENDERTILE, 0, G_TX_WRAP, 5, 0, G_TX_WRAP, 5, 0);
        gDPSetTileSize(g++, G_TX_RENDERTILE, 0, 0, 31 << 2, 31 << 2);
        gSPEndDisplayList(g++);
    }
    /* The glow: 64 x 64 IA8, 4,096 bytes, loaded as 2,048 16-bit units (one block holds at most
     * 2,048 texels); clamped. */
    {
        Gfx* g = sGlowLoad;
        gDPSetTextureImage(g++, G_IM_FMT_IA, G_IM_SIZ_16b, 1, KELO_ADDR(demo_glow_texels));
        gDPSetTile(g++, G_IM_FMT_IA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, G_TX_CLAMP, 6, 0, G_TX_CLAMP, 6, 0);
        gDPLoadSync(g++);
        gDPLoadBlock(g++, G_TX_LOADTILE, 0, 0, 64 * 64 / 2 - 1, 2048 / 8); /* 8 words a row */
        gDPPipeSync(g++);
        gDPSetTile(g++, G_IM_FMT_IA, G_IM_SIZ_8b, 8, 0, G_TX_RENDERTILE, 0, G_TX_CLAMP, 6, 0, G_TX_CLAMP, 6, 0);
        gDPSetTileSize(g++, G_TX_RENDERTILE, 0, 0, 63 << 2, 63 << 2);
        gSPEndDisplayList(g++);
    }
    demo_options_test_start();
    if (kelo_players > 1) {
        kelo_player_switch(1);
        sCameraX = -60.0f;
        kelo_player_switch(0);
    }
}

void demo_scene_register(void) { KELO_REG(sCameraX); }

/* The views of this frame: the whole screen, or one half per player; rows bottom-up. */
static void set_view(GameChannel* c, s32 player) {
    c->flags = GAME_CHANNEL_TERRAIN;
    c->envId = GAME_CHANNEL_NO_ENV;
    c->viewX0 = 0;
    c->viewX1 = SCREEN_W;
    c->viewY0 = 0;
    c->viewY1 = SCREEN_H;
    if (kelo_level_players < 2) return;
    if (kelo_split_lr) {
        c->viewX0 = (s16)(player * SCREEN_W / 2);
        c->viewX1 = (s16)(c->viewX0 + SCREEN_W / 2);
    } else {
        c->viewY0 = (s16)(player == 0 ? SCREEN_H / 2 : 0);
        c->viewY1 = (s16)(c->viewY0 + SCREEN_H / 2);
    }
}

static void frame_data(DemoFrameData* d, u32 frame, s32 player, const GameChannel* c) {
    MtxF m, r;
    const f32 t = (f32)frame;
    const s32 w = c->viewX1 - c->viewX0, h = c->viewY1 - c->viewY0;
    const s32 scroll = (s32)(frame * 24 % TEXELS(32));
    const s32 s_max = TEXELS(32) * (2 * FLOOR_HALF_W / 64);
    const s32 t_max = TEXELS(32) * ((FLOOR_NEAR - FLOOR_FAR) / 64);
    Vp* vp = &d->viewport[player];

    vp->vscale[0] = (s16)(w * 2);
    vp->vscale[1] = (s16)(h * 2);
    vp->vtrans[0] = (s16)((c->viewX0 + c->viewX1) * 2);
    vp->vtrans[1] = (s16)((2 * SCREEN_H - c->viewY0 - c->viewY1) * 2);
    vp->vscale[2] = vp->vtrans[2] = 511;
    vp->vscale[3] = vp->vtrans[3] = 0;

    demo_mtx_perspective(m, 1.7320508f, (f32)w / (f32)h, 20.0f, 2000.0f); /* 60 degrees */
    demo_mtx_to_fixed(&d->projection[player], m);
    demo_mtx_translate(m, sCameraX, 0.0f, 0.0f);
    demo_mtx_to_fixed(&d->floor[player], m);

    demo_mtx_rotate_y(m, t * 0.031f);
    demo_mtx_rotate_x(r, t * 0.019f);
    demo_mtx_mul(m, m, r);
    demo_mtx_translate(r, sCameraX + 40.0f * demo_sinf(t * 0.013f), 4.0f + 12.0f * demo_sinf(t * 0.05f), -240.0f);
    demo_mtx_mul(m, m, r);
    demo_mtx_to_fixed(&d->cube[player], m);

    /* Near edge bright, far edge dim; the texture slides toward the viewer. */
    set_vtx(&d->floor_vtx[0], -FLOOR_HALF_W, FLOOR_Y, FLOOR_NEAR, 0, t_max + scroll, 255, 255, 255);
    set_vtx(&d->floor_vtx[1], FLOOR_HALF_W, FLOOR_Y, FLOOR_NEAR, s_max, t_max + scroll, 255, 255, 255);
    set_vtx(&d->floor_vtx[2], FLOOR_HALF_W, FLOOR_Y, FLOOR_FAR, s_max, scroll, 90, 110, 140);
    set_vtx(&d->floor_vtx[3], -FLOOR_HALF_W, FLOOR_Y, FLOOR_FAR, 0, scroll, 90, 110, 140);
}

/* The buttons a mark stands for, left to right: A B Z Start, the D-pad, L R, the C buttons. */
static const u16 sMarks[14] = {
    CONT_A, CONT_B, CONT_G, CONT_START, CONT_UP, CONT_DOWN, CONT_LEFT,
    CONT_RIGHT, CONT_L, CONT_R, CONT_E, CONT_D, CONT_C, CONT_F,
};

/* One player's view of the world, bracketed by the kit's view markers (widened on wide screens). */
static Gfx* draw_world(Gfx* g, DemoFrameData* d, s32 player) {
    GameChannel* c = &gGameChannels[player];
    u32 i, f;
    const s32 top = SCREEN_H - c->viewY1, bottom = SCREEN_H - c->viewY0;
    const s32 horizon = top + (bottom - top) * 131 / SCREEN_H;
    /* Sky above, ground colour below the view's horizon. */
    gDPPipeSync(g++);
    gDPSetScissor(g++, c->viewX0, top, c->viewX1, bottom);
    if (kelo_level_players > 1) {
        gDPSetCycleType(g++, G_CYC_FILL);
        gDPSetFillColor(g++, fill_word(40, 80, 160));
        gDPFillRectangle(g++, c->viewX0, top, c->viewX1 - 1, horizon - 1);
        gDPPipeSync(g++);
        gDPSetFillColor(g++, fill_word(30, 50, 70));
        gDPFillRectangle(g++, c->viewX0, horizon, c->viewX1 - 1, bottom - 1);
        gDPPipeSync(g++);
    }
    gGameDisplayListHead = g;
    kelo_widescreen_tag(c, 1);
    g = gGameDisplayListHead;
    gDPSetCycleType(g++, G_CYC_1CYCLE);
    /* Filtered as a game's surfaces are. */
    gDPSetTextureFilter(g++, G_TF_BILERP);
    gDPSetRenderMode(g++, Z_CMP | Z_UPD | G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7,
                      G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7);
    gSPDisplayList(g++, KELO_ADDR(sCheckerLoad));
    gSPTexture(g++, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, G_ON);
    gSPClearGeometryMode(g++, 0xFFFFFFFFu);
    gSPSetGeometryMode(g++, G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BACK);
    gSPViewport(g++, KELO_ADDR(&d->viewport[player]));
    gSPMatrix(g++, KELO_ADDR(&d->projection[player]), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    gSPMatrix(g++, KELO_ADDR(&d->floor[player]), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
    gSPVertex(g++, KELO_ADDR(d->floor_vtx), 4, 0);
    gSP1Triangle(g++, 0, 1, 2, 0);
    gSP1Triangle(g++, 0, 2, 3, 0);
    gSPMatrix(g++, KELO_ADDR(&d->cube[player]), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH);
    for (f = 0; f < 6; f += 3) {
        gSPVertex(g++, KELO_ADDR(&sCube[4 * f]), 12, 0);
        for (i = 0; i < 12; i += 4) {
            gSP1Triangle(g++, i, i + 1, i + 2, 0);
            gSP1Triangle(g++, i, i + 2, i + 3, 0);
        }
    }
    gSPPopMatrix(g++);
    gSPTexture(g++, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, G_OFF);

    gGameDisplayListHead = g;
    kelo_widescreen_tag(c, 0);
    return gGameDisplayListHead;
}

/* One player's HUD: the kit's bracket, its split view, and each element's id and anchors (from the
 * element's place on the whole screen). The elements stand inside the player's view: left L, right
 * R, top T and bottom B in top-down rows. */
static Gfx* draw_hud(Gfx* g, const DemoSceneInput* in, const GameChannel* c) {
    const u32 frame = in->frame;
    const u32 L = (u32)c->viewX0, R = (u32)c->viewX1, T = (u32)(SCREEN_H - c->viewY1), B = (u32)(SCREEN_H - c->viewY0);
    const u32 bar0 = 40 + (u32)__builtin_popcount(in->held) * 16;
    const u32 bar = bar0 < R - L - 32 ? bar0 : R - L - 32;
    const u32 slide = L + 16 + (frame * 2) % (R - L - 56);
    const u32 pulse = frame % 60 < 30 ? frame % 60 : 60 - frame % 60;
    u32 i;
    gDPPipeSync(g++);
    gDPSetTextureFilter(g++, G_TF_BILERP);
    gDPSetRenderMode(g++, G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, 15, 15, 31, G_CCMUX_PRIMITIVE, 7, 7, 7, G_ACMUX_PRIMITIVE, 15, 15, 31,
                      G_CCMUX_PRIMITIVE, 7, 7, 7, G_ACMUX_PRIMITIVE);
    gGameDisplayListHead = g;
    kelo_hud_tag(1);
    kelo_hud_split_tag(1);
    kelo_hud_anchor_xy(16, SCREEN_H - 12);
    kelo_hud_element(KELO_HUD_SPEED);
    g = gGameDisplayListHead;
    gDPSetPrimColor(g++, 0, 0, 250, 250, 250, 255);
    gDPFillRectangle(g++, L + 16, T + 12, L + 16 + bar, T + 20);
    gGameDisplayListHead = g;
    kelo_hud_anchor_xy(14, SCREEN_H - 24);
    kelo_hud_element(KELO_HUD_TIMER);
    g = gGameDisplayListHead;
    gDPPipeSync(g++);
    gDPSetPrimColor(g++, 0, 0, 20, 30, 50, 255);
    gDPFillRectangle(g++, L + 14, T + 24, L + 16 + 14 * 8, T + 32);
    gDPPipeSync(g++);
    gDPSetPrimColor(g++, 0, 0, 250, 200, 40, 255);
    for (i = 0; i < 14; i++) {
        if (in->ever & sMarks[i]) gDPFillRectangle(g++, L + 16 + 8 * i, T + 26, L + 22 + 8 * i, T + 30);
    }
    /* The save's test results under the marks: gold for a gold medal, grey for one without; a test
     * not played draws nothing. */
    for (i = 0; i < DEMO_RESULT_MARKS; i++) {
        const u8 r = demo_save_state()->results[i];
        if (r == 0) continue;
        gDPPipeSync(g++);
        if (r >= 100) gDPSetPrimColor(g++, 0, 0, 255, 215, 0, 255);
        else gDPSetPrimColor(g++, 0, 0, 160, 160, 170, 255);
        gDPFillRectangle(g++, L + 16 + 8 * i, T + 34, L + 22 + 8 * i, T + 38);
    }

    gGameDisplayListHead = g;
    kelo_hud_anchor_xy(SCREEN_W - 56, SCREEN_H - 6);
    kelo_hud_element(KELO_HUD_THROTTLE);
    g = gGameDisplayListHead;
    gDPPipeSync(g++);
    gDPSetRenderMode(g++, FORCE_BL | G_BLEND_C0(G_BL_CLR_IN, G_BL_A_IN, G_BL_CLR_MEM, G_BL_1MA));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7,
                      G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7);
    gSPDisplayList(g++, KELO_ADDR(sGlowLoad));
    gDPSetPrimColor(g++, 0, 0, 255, 220, 120, 135 + 4 * pulse);
    gSPTextureRectangle(g, (R - 56) << 2, (T + 6) << 2, (R - 8) << 2, (T + 54) << 2, G_TX_RENDERTILE, 0, 0,
                        (64 << 10) / 48, (64 << 10) / 48);

    gGameDisplayListHead = g;
    kelo_hud_set_anchor2('C', 'B');
    kelo_hud_element(KELO_HUD_FUEL);
    g = gGameDisplayListHead;
    gDPPipeSync(g++);
    gDPSetRenderMode(g++, G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, 7, 7, 7, G_ACMUX_PRIMITIVE, G_CCMUX_TEXEL0, 15,
                      G_CCMUX_PRIMITIVE, 7, 7, 7, 7, G_ACMUX_PRIMITIVE);
    gDPSetPrimColor(g++, 0, 0, 255, 210, 60, 255);
    gSPDisplayList(g++, KELO_ADDR(sCheckerLoad));
    gSPTextureRectangle(g, slide << 2, (B - 36) << 2, (slide + 24) << 2, (B - 12) << 2, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
    gGameDisplayListHead = g;
    kelo_hud_set_anchor('C');
    kelo_hud_element(0);
    kelo_hud_split_tag(0);
    kelo_hud_tag(0);
    return gGameDisplayListHead;

}

u32 demo_build_scene(Gfx* dl, DemoFrameData* d, const DemoSceneInput* in) {
    Gfx* g = dl;
    const u32 frame = in->frame;
    s32 p;

    /* Clear the depth image, then the colour image: sky above, ground colour below the horizon. */
    gDPPipeSync(g++);
    gDPSetCycleType(g++, G_CYC_FILL);
    gDPSetScissor(g++, 0, 0, SCREEN_W, SCREEN_H);
    gDPSetColorImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, KELO_ADDR(in->depthbuffer));
    gDPSetFillColor(g++, 0xFFFCFFFCu);
    gDPFillRectangle(g++, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
    gDPPipeSync(g++);
    gDPSetColorImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, KELO_ADDR(in->framebuffer));
    gDPSetDepthImage(g++, KELO_ADDR(in->depthbuffer));
    gDPSetFillColor(g++, fill_word(40, 80, 160));
    gDPFillRectangle(g++, 0, 0, SCREEN_W - 1, 130);
    gDPPipeSync(g++);
    gDPSetFillColor(g++, fill_word(30, 50, 70));
    gDPFillRectangle(g++, 0, 131, SCREEN_W - 1, SCREEN_H - 1);
    gDPPipeSync(g++);

    for (p = 0; p < kelo_level_players; p++) {
        kelo_player_switch(p);
        set_view(&gGameChannels[p], p);
        frame_data(d, frame, p, &gGameChannels[p]);
        g = draw_world(g, d, p);
        g = draw_hud(g, in, &gGameChannels[p]);
    }
    kelo_player_switch(0);
    gDPSetScissor(g++, 0, 0, SCREEN_W, SCREEN_H);

    gDPFullSync(g++);
    gSPEndDisplayList(g++);
    return (u32)(g - dl);
}
