/* Big-endian bitmap records of the ROM into the game's host bitmap records. */
#include "kelo_endian.h"
#include "game_records.h"

static s16 be16(const u8* p) { return (s16)(p[0] << 8 | p[1]); }
static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

void kelo_load_bitmaps(void* dst, void* src, s32 count) {
    GameBitmap* out = dst;
    const u8* in = src;
    s32 i;
    for (i = 0; i < count; i++, in += KELO_N64_BITMAP_SIZE) {
        out[i].width = be16(in + 0);
        out[i].width_img = be16(in + 2);
        out[i].s = be16(in + 4);
        out[i].t = be16(in + 6);
        /* The font code keeps an image index here and replaces it with a pointer later. */
        out[i].buf = KELO_PTR(be32(in + 8));
        out[i].actualHeight = be16(in + 12);
        out[i].LUToffset = be16(in + 14);
    }
}
