/* The demo game's pictures: each a FORM "UVBT" in the ROM (demo_rom_layout.h), read by PI DMA into
 * a scratch buffer. Its "COMM" block, plain or inside a "GZIP" block (MIO0 data), gives the format
 * and the tiling; the texels come tile by tile, odd rows of a tile with the 4-byte halves of every
 * 8-byte group exchanged when a tile row is a whole number of 8-byte groups (RGBA32 excepted). The
 * decoder puts them back in plain rows. */
#include <ultra64.h>
#include <string.h>

#include "kelo_host.h"
#include "assets.h"

#define TAG(a, b, c, d) ((u32)(a) << 24 | (u32)(b) << 16 | (u32)(c) << 8 | (u32)(d))

u8 demo_checker_texels[DEMO_ASSET_CHECKER_TEX_WIDTH * DEMO_ASSET_CHECKER_TEX_HEIGHT * 2] __attribute__((aligned(8)));
u8 demo_glow_texels[DEMO_ASSET_GLOW_TEX_WIDTH * DEMO_ASSET_GLOW_TEX_HEIGHT] __attribute__((aligned(8)));

/* The largest slot, and room for the largest decompressed COMM block. */
static u8 sForm[0x2000] __attribute__((aligned(16)));
static u8 sUnpacked[0x2000] __attribute__((aligned(16)));

static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
static u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }

/* Reads the FORM at rom (slot bytes at most) and returns its COMM payload, unpacked. */
static const u8* read_comm(u32 rom, u32 slot, u32* length) {
    OSIoMesg mb;
    OSMesgQueue q;
    OSMesg m[1];
    u32 at, end;
    osCreateMesgQueue(&q, m, 1);
    osPiStartDma(&mb, OS_MESG_PRI_NORMAL, OS_READ, rom, sForm, slot, &q);
    osRecvMesg(&q, NULL, OS_MESG_BLOCK);
    if (be32(sForm) != TAG('F', 'O', 'R', 'M') || be32(sForm + 8) != TAG('U', 'V', 'B', 'T'))
        kelo_fatal("demo: picture is not a UVBT form", rom);
    end = 8 + be32(sForm + 4);
    if (end > slot) kelo_fatal("demo: picture outgrows its slot", rom);
    for (at = 12; at + 8 <= end; at += 8 + be32(sForm + at + 4)) {
        const u32 tag = be32(sForm + at);
        u8* payload = sForm + at + 8;
        if (tag == TAG('C', 'O', 'M', 'M')) {
            *length = be32(sForm + at + 4);
            return payload;
        }
        if (tag == TAG('G', 'Z', 'I', 'P') && be32(payload) == TAG('C', 'O', 'M', 'M')) {
            *length = be32(payload + 4);
            if (*length > sizeof(sUnpacked)) kelo_fatal("demo: picture too large", *length);
            mio0_decompress(payload + 8, sUnpacked);
            return sUnpacked;
        }
    }
    kelo_fatal("demo: picture has no COMM block", rom);
}

/* Decodes a COMM block of the expected format into out (width x height texels in rows). */
static void decode(u32 rom, u32 slot, u32 format, u32 bits, u32 width, u32 height, u8* out) {
    u32 length, tile_x, tile_y, row, group;
    const u8* comm = read_comm(rom, slot, &length);
    const u8* src = comm + 14;
    u32 tile_w, tile_h, row_bytes, swapped;
    if (length < 14 || (be16(comm) & 7) != format || be16(comm + 2) != bits || be16(comm + 4) != width ||
        be16(comm + 8) != height)
        kelo_fatal("demo: picture has an unexpected format", rom);
    tile_w = be16(comm + 10);
    tile_h = be16(comm + 12);
    if (tile_w == 0 || tile_h == 0 || width % tile_w != 0 || height % tile_h != 0 ||
        14 + width * height * bits / 8 > length)
        kelo_fatal("demo: picture has an unexpected tiling", rom);
    row_bytes = tile_w * bits / 8;
    swapped = bits != 32 && row_bytes % 8 == 0;
    for (tile_y = 0; tile_y < height; tile_y += tile_h) {
        for (tile_x = 0; tile_x < width; tile_x += tile_w) {
            for (row = 0; row < tile_h; row++, src += row_bytes) {
                u8* dst = out + ((tile_y + row) * width + tile_x) * bits / 8;
                if (!swapped || (row & 1) == 0) {
                    memcpy(dst, src, row_bytes);
                    continue;
                }
                for (group = 0; group < row_bytes; group += 8) {
                    memcpy(dst + group, src + group + 4, 4);
                    memcpy(dst + group + 4, src + group, 4);
                }
            }
        }
    }
}

void demo_assets_load(void) {
    decode(DEMO_ASSET_CHECKER_TEX, DEMO_ASSET_CHECKER_TEX_SLOT, 0, 16, DEMO_ASSET_CHECKER_TEX_WIDTH,
           DEMO_ASSET_CHECKER_TEX_HEIGHT, demo_checker_texels);
    decode(DEMO_ASSET_GLOW_TEX, DEMO_ASSET_GLOW_TEX_SLOT, 3, 8, DEMO_ASSET_GLOW_TEX_WIDTH,
           DEMO_ASSET_GLOW_TEX_HEIGHT, demo_glow_texels);
    kelo_log("demo: pictures", be16(demo_checker_texels) << 16 | be16(demo_glow_texels + 32 * 64 + 32));
}
