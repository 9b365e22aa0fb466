/* A frame as the demo game builds it: clears, a widened 3-D quad, a HUD icon and a full-width band. */
#include "demo_list.h"

/* Builds one frame in two parts: a constant material list and a dynamic list written through an
   advancing pointer. The dynamic list sets segment 6 first, because the viewport, matrices,
   vertices and material list it names later are segment 6 addresses. It then clears both images,
   draws the quad, calls the material list for the icon's texture state and ends with the band. The
   assets and a copy of the material list have to lie at their DEMO_ offsets before the frame is
   interpreted. */
#define SEG6(off) (0x06000000u | (off))

/* The texels go in as one block through the load tile: 255 is the last of 256 texels, and 0x800 /
   4 says that a row is four 64-bit words. The render tile repeats that 4, since 16 texels of 2
   bytes are 32 bytes. */
const Gfx demo_hud_material[] = {
    gsDPPipeSync(),
    gsDPSetCycleType(G_CYC_1CYCLE),
    gsDPSetTextureFilter(G_TF_BILERP),
    gsDPSetRenderMode(FORCE_BL | G_BLEND_C0(G_BL_CLR_IN, G_BL_A_IN, G_BL_CLR_MEM, G_BL_1MA)),
    gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7,
                       G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_PRIMITIVE, 7),
    gsDPSetPrimColor(0, 0, 255, 255, 255, 255),
    gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, SEG6(DEMO_TEXTURE_OFF)),
    gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, G_TX_CLAMP, 0, 0, G_TX_CLAMP, 0, 0),
    gsDPLoadSync(),
    gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4),
    gsDPPipeSync(),
    gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, G_TX_RENDERTILE, 0, G_TX_CLAMP, 0, 0, G_TX_CLAMP, 0, 0),
    gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 15 * 4, 15 * 4),
    gsSPEndDisplayList(),
};
const size_t demo_hud_material_len = sizeof(demo_hud_material) / sizeof(demo_hud_material[0]);

size_t demo_build_frame(Gfx* out) {
  Gfx* g = out;
  gSPSegment(g++, 6, DEMO_ASSETS);
  /* clear the depth image, then the colour image, in the fill cycle */
  gDPPipeSync(g++);
  gDPSetCycleType(g++, G_CYC_FILL);
  gDPSetScissor(g++, 0, 0, 320, 240);
  gDPSetDepthImage(g++, DEMO_DEPTHBUFFER);
  /* The depth image is cleared by making it the colour image for one rectangle, so the real colour
     image has to be set before the second fill. */
  gDPSetColorImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, 320, DEMO_DEPTHBUFFER);
  gDPSetFillColor(g++, 0xFFFCFFFCu);
  gDPFillRectangle(g++, 0, 0, 319, 239);
  gDPPipeSync(g++);
  gDPSetColorImage(g++, G_IM_FMT_RGBA, G_IM_SIZ_16b, 320, DEMO_FRAMEBUFFER);
  gDPSetFillColor(g++, GPACK_RGBA5551(0, 0, 64, 1) << 16 | GPACK_RGBA5551(0, 0, 64, 1));
  gDPFillRectangle(g++, 0, 0, 319, 239);
  gDPPipeSync(g++);

  /* the world: a perspective quad, smooth shaded, z-buffered, inside a widened view */
  gDPSetCycleType(g++, G_CYC_1CYCLE);
  gDPSetRenderMode(g++, Z_CMP | Z_UPD | G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
  gDPSetCombineLERP(g++, 15, 15, 31, G_CCMUX_SHADE, 7, 7, 7, G_ACMUX_SHADE, 15, 15, 31, G_CCMUX_SHADE, 7, 7, 7,
                    G_ACMUX_SHADE);
  gSPViewport(g++, SEG6(DEMO_VIEWPORT_OFF));
  gSPMatrix(g++, SEG6(DEMO_PERSP_OFF), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
  gSPMatrix(g++, SEG6(DEMO_MODEL_OFF), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH);
  gSPClearGeometryMode(g++, 0xFFFFFFFFu);
  gSPSetGeometryMode(g++, G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BACK);
  gDPNoOpTag(g++, WIDE_TAG_ON);
  gSPVertex(g++, SEG6(DEMO_QUAD_OFF), 4, 0);
  gSP1Triangle(g++, 0, 1, 2, 0);
  gSP1Triangle(g++, 0, 2, 3, 0);
  gDPNoOpTag(g++, WIDE_TAG_OFF);
  gSPPopMatrix(g++);

  /* the HUD: a 16 x 16 icon at the top left, one texel per pixel */
  gDPNoOpTag(g++, HUD_TAG_ON);
  gDPNoOpTag(g++, ANCHOR_TAG('L'));
  gDPNoOpTag(g++, VANCHOR_TAG('T'));
  gDPNoOpTag(g++, HUD_ELEM_TAG(3));
  gSPDisplayList(g++, SEG6(DEMO_STATIC_DL_OFF));
  gSPTextureRectangle(g, 20 * 4, 16 * 4, 36 * 4, 32 * 4, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
  gDPNoOpTag(g++, HUD_ELEM_TAG(0));
  gDPNoOpTag(g++, HUD_TAG_OFF);

  /* a letterbox band across the whole width, untextured */
  gDPPipeSync(g++);
  gDPSetCombineLERP(g++, 15, 15, 31, G_CCMUX_ENVIRONMENT, 7, 7, 7, G_ACMUX_ENVIRONMENT, 15, 15, 31,
                    G_CCMUX_ENVIRONMENT, 7, 7, 7, G_ACMUX_ENVIRONMENT);
  gDPSetEnvColor(g++, 0, 0, 0, 255);
  gDPSetRenderMode(g++, G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1));
  /* Outside the fill cycle the right and bottom edges are excluded, hence 320 and 240 here against
     319 and 239 in the clears. */
  gDPFillRectangle(g++, 0, 216, 320, 240);
  gDPFullSync(g++);
  gSPEndDisplayList(g++);
  return (size_t)(g - out);
}
