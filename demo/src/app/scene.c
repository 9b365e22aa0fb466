/* The demo's picture. Behind the HUD, a widened 3-D view: a checker floor that scrolls toward the
 * viewer and a textured cube that spins and bobs above it, z-buffered, in perspective. In front, the
 * HUD: a bar whose length follows the buttons held (element 1, top left), a row of marks for the
 * buttons ever pressed (element 2, top left), a glow that pulses (element 3, top right) and a
 * checker square sliding along the bottom (element 4, bottom centre). */
#include <ultra64.h>

#include "scene.h"
#include "assets.h"
#include "mtx.h"
#include "save.h"

#define SCREEN_W 320
#define SCREEN_H 240

#define CUBE_HALF 36
#define FLOOR_Y (-60)
#define FLOOR_NEAR (-60)
#define FLOOR_FAR (-900)
#define FLOOR_HALF_W 480
#define TEXELS(n) ((n) * 32) /* texture coordinates are 10.5 texels */

static const Vp sViewport = {{SCREEN_W * 2, SCREEN_H * 2, 511, 0}, {SCREEN_W * 2, SCREEN_H * 2, 511, 0}};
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
}

static void frame_data(DemoFrameData* d, u32 frame) {
    MtxF m, r;
    const f32 t = (f32)frame;
    const s32 scroll = (s32)(frame * 24 % TEXELS(32));
    const s32 s_max = TEXELS(32) * (2 * FLOOR_HALF_W / 64);
    const s32 t_max = TEXELS(32) * ((FLOOR_NEAR - FLOOR_FAR) / 64);

    demo_mtx_perspective(m, 1.7320508f, (f32)SCREEN_W / SCREEN_H, 20.0f, 2000.0f); /* 60 degrees */
    demo_mtx_to_fixed(&d->projection, m);
    demo_mtx_identity(m);
    demo_mtx_to_fixed(&d->floor, m);

    demo_mtx_rotate_y(m, t * 0.031f);
    demo_mtx_rotate_x(r, t * 0.019f);
    demo_mtx_mul(m, m, r);
    demo_mtx_translate(r, 40.0f * demo_sinf(t * 0.013f), 4.0f + 12.0f * demo_sinf(t * 0.05f), -240.0f);
    demo_mtx_mul(m, m, r);
    demo_mtx_to_fixed(&d->cube, m);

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

u32 demo_build_scene(Gfx* dl, DemoFrameData* d, const DemoSceneInput* in) {
    Gfx* g = dl;
    const u32 frame = in->frame;
    const u32 bar = 40 + (u32)__builtin_popcount(in->held) * 16;
    const u32 slide = 16 + (frame * 2) % (SCREEN_W - 56);
    const u32 pulse = frame % 60 < 30 ? frame % 60 : 60 - frame % 60;
    u32 i, f;

    frame_data(d, frame);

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

    /* The world, widened on wide screens. */
    gDPNoOpTag(g++, WIDE_TAG_ON);
    gDPSetCycleType(g++, G_CYC_1CYCLE);
    /* Point sampled: bilinear filtering of surfaces seen edge-on (the far floor, a turning face)
     * costs software GL renderers up to half a second a frame. */
    gDPSetTextureFilter(g++, G_TF_POINT);
    gDPSetRenderMode(g++, Z_CMP | Z_UPD | G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7,
                      G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7);
    gSPDisplayList(g++, KELO_ADDR(sCheckerLoad));
    gSPTexture(g++, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, G_ON);
    gSPClearGeometryMode(g++, 0xFFFFFFFFu);
    gSPSetGeometryMode(g++, G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BACK);
    gSPViewport(g++, KELO_ADDR(&sViewport));
    gSPMatrix(g++, KELO_ADDR(&d->projection), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    gSPMatrix(g++, KELO_ADDR(&d->floor), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
    gSPVertex(g++, KELO_ADDR(d->floor_vtx), 4, 0);
    gSP1Triangle(g++, 0, 1, 2, 0);
    gSP1Triangle(g++, 0, 2, 3, 0);
    gSPMatrix(g++, KELO_ADDR(&d->cube), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH);
    for (f = 0; f < 6; f += 3) {
        gSPVertex(g++, KELO_ADDR(&sCube[4 * f]), 12, 0);
        for (i = 0; i < 12; i += 4) {
            gSP1Triangle(g++, i, i + 1, i + 2, 0);
            gSP1Triangle(g++, i, i + 2, i + 3, 0);
        }
    }
    gSPPopMatrix(g++);
    gSPTexture(g++, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, G_OFF);
    gDPNoOpTag(g++, WIDE_TAG_OFF);

    /* The HUD. */
    gDPPipeSync(g++);
    gDPSetTextureFilter(g++, G_TF_BILERP);
    gDPSetRenderMode(g++, G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, 15, 15, 31, G_CCMUX_PRIMITIVE, 7, 7, 7, G_ACMUX_PRIMITIVE, 15, 15, 31,
                      G_CCMUX_PRIMITIVE, 7, 7, 7, G_ACMUX_PRIMITIVE);
    gDPNoOpTag(g++, HUD_TAG_ON);
    gDPNoOpTag(g++, VANCHOR_TAG('T'));
    gDPNoOpTag(g++, ANCHOR_TAG('L'));
    gDPNoOpTag(g++, HUD_ELEM_TAG(1));
    gDPSetPrimColor(g++, 0, 0, 250, 250, 250, 255);
    gDPFillRectangle(g++, 16, 12, 16 + bar, 20);
    gDPNoOpTag(g++, HUD_ELEM_TAG(2));
    gDPPipeSync(g++);
    gDPSetPrimColor(g++, 0, 0, 20, 30, 50, 255);
    gDPFillRectangle(g++, 14, 24, 16 + 14 * 8, 32);
    gDPPipeSync(g++);
    gDPSetPrimColor(g++, 0, 0, 250, 200, 40, 255);
    for (i = 0; i < 14; i++) {
        if (in->ever & sMarks[i]) gDPFillRectangle(g++, 16 + 8 * i, 26, 22 + 8 * i, 30);
    }
    /* The save's test results under the marks: gold for a gold medal, grey for one without; a test
     * not played draws nothing. */
    for (i = 0; i < DEMO_RESULT_MARKS; i++) {
        const u8 r = demo_save_state()->results[i];
        if (r == 0) continue;
        gDPPipeSync(g++);
        if (r >= 100) gDPSetPrimColor(g++, 0, 0, 255, 215, 0, 255);
        else gDPSetPrimColor(g++, 0, 0, 160, 160, 170, 255);
        gDPFillRectangle(g++, 16 + 8 * i, 34, 22 + 8 * i, 38);
    }

    gDPNoOpTag(g++, ANCHOR_TAG('R'));
    gDPNoOpTag(g++, HUD_ELEM_TAG(3));
    gDPPipeSync(g++);
    gDPSetRenderMode(g++, FORCE_BL | G_BLEND_C0(G_BL_CLR_IN, G_BL_A_IN, G_BL_CLR_MEM, G_BL_1MA));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7,
                      G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7);
    gSPDisplayList(g++, KELO_ADDR(sGlowLoad));
    gDPSetPrimColor(g++, 0, 0, 255, 220, 120, 135 + 4 * pulse);
    gSPTextureRectangle(g, (SCREEN_W - 56) << 2, 6 << 2, (SCREEN_W - 8) << 2, 54 << 2, G_TX_RENDERTILE, 0, 0,
                        (64 << 10) / 48, (64 << 10) / 48);

    gDPNoOpTag(g++, VANCHOR_TAG('B'));
    gDPNoOpTag(g++, ANCHOR_TAG('C'));
    gDPNoOpTag(g++, HUD_ELEM_TAG(4));
    gDPPipeSync(g++);
    gDPSetRenderMode(g++, G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
    gDPSetCombineLERP(g++, G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, 7, 7, 7, G_ACMUX_PRIMITIVE, G_CCMUX_TEXEL0, 15,
                      G_CCMUX_PRIMITIVE, 7, 7, 7, 7, G_ACMUX_PRIMITIVE);
    gDPSetPrimColor(g++, 0, 0, 255, 210, 60, 255);
    gSPDisplayList(g++, KELO_ADDR(sCheckerLoad));
    gSPTextureRectangle(g, slide << 2, 204 << 2, (slide + 24) << 2, 228 << 2, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
    gDPNoOpTag(g++, HUD_ELEM_TAG(0));
    gDPNoOpTag(g++, VANCHOR_TAG('T'));
    gDPNoOpTag(g++, HUD_TAG_OFF);

    gDPFullSync(g++);
    gSPEndDisplayList(g++);
    return (u32)(g - dl);
}
