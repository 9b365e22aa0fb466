/* The demo game's textures, read from the ROM at start (assets.c). */
#ifndef DEMO_ASSETS_H
#define DEMO_ASSETS_H

#include <ultra64.h>

#include "demo_rom_layout.h"

/* Reads the checker and glow pictures by PI DMA and decodes them into linear texels, row after
 * row, ready for a texture load (big-endian texels, as the RDP reads them). */
void demo_assets_load(void);

/* 32 x 32 RGBA16. */
extern u8 demo_checker_texels[DEMO_ASSET_CHECKER_TEX_WIDTH * DEMO_ASSET_CHECKER_TEX_HEIGHT * 2];
/* 64 x 64 IA8. */
extern u8 demo_glow_texels[DEMO_ASSET_GLOW_TEX_WIDTH * DEMO_ASSET_GLOW_TEX_HEIGHT];

#endif
