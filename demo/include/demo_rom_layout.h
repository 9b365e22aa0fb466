/* The demo ROM's layout: where the demo game finds its assets, shared by the ROM builder
 * (tools/demo_rom) and the demo game's C code, which reads the assets by PI DMA.
 *
 * Every multi-byte value in the ROM is big-endian. Each asset has a fixed slot: an offset and the
 * most bytes it may take; the builder refuses an asset that outgrows its slot or overlaps another,
 * so these numbers never move when an asset changes. A slot holds a FORM container (or raw MIO0
 * data where noted):
 *
 *   "FORM", u32 length L (bytes after this field), u32 form type, then blocks until 8 + L:
 *   each block is u32 tag, u32 payload length n, n bytes, with no padding between blocks.
 *   A "GZIP" block stands for a compressed block: u32 inner tag, u32 decompressed length, then MIO0
 *   data (decompress it with the host's mio0_decompress).
 *
 * A UVBT form holds a "COMM" block: seven u16 (format code in the low 3 bits: 0 RGBA, 3 IA, 4 I;
 * bits per texel; width; stride; height; tile width; tile height), then the texels tile by tile
 * (row-major tiles, each tile's rows tile-width texels long) and up to 7 zero bytes. Where the
 * reader undoes an odd-row word swap (every format but RGBA32 when a tile row is a whole number of
 * 8-byte words), odd rows of each tile are stored with the two 4-byte halves of every 8-byte group
 * exchanged, as the console's TMEM keeps them.
 *
 * To add an asset: give it a slot here (inside the asset area, not overlapping another), and a row
 * in the builder's asset table (tools/demo_rom/main.cpp). Audio samples and banks go in the audio
 * area.
 */
#ifndef DEMO_ROM_LAYOUT_H
#define DEMO_ROM_LAYOUT_H

/* The whole ROM. */
#define DEMO_ROM_SIZE 0x100000
/* Header: image name at 0x20 (20 bytes, space padded), country code at 0x3E. */
#define DEMO_ROM_IMAGE_NAME "ZEPHLYN DEMO"
#define DEMO_ROM_COUNTRY_CODE 'E'

/* Asset area: 0x10000 up to the resampler table. */
#define DEMO_ROM_ASSETS_START 0x10000
#define DEMO_ROM_ASSETS_END 0x51C30

/* FORM "UVBT": a 32 x 32 RGBA16 checkerboard texture (plain COMM block, one 32 x 32 tile). */
#define DEMO_ASSET_CHECKER_TEX 0x10000
#define DEMO_ASSET_CHECKER_TEX_SLOT 0x1000
#define DEMO_ASSET_CHECKER_TEX_WIDTH 32
#define DEMO_ASSET_CHECKER_TEX_HEIGHT 32

/* FORM "UVBT": a 64 x 64 IA8 radial glow (its COMM block compressed in a "GZIP" block, 32 x 32
 * tiles). */
#define DEMO_ASSET_GLOW_TEX 0x11000
#define DEMO_ASSET_GLOW_TEX_SLOT 0x2000
#define DEMO_ASSET_GLOW_TEX_WIDTH 64
#define DEMO_ASSET_GLOW_TEX_HEIGHT 64

/* FORM "DEMO": a "GZIP" block standing for "TEXL", the 32 x 32 RGBA16 sky gradient as plain
 * linear texels (row after row, ready for a texture load), then a plain "TEXT" block holding the
 * NUL-terminated title DEMO_ROM_TITLE. */
#define DEMO_ASSET_PACK 0x13000
#define DEMO_ASSET_PACK_SLOT 0x1000
#define DEMO_ASSET_PACK_TEXL_WIDTH 32
#define DEMO_ASSET_PACK_TEXL_HEIGHT 32
#define DEMO_ROM_TITLE "Zephlyn demo"

/* Raw MIO0 data (no FORM): 64 x 32 I8 stripes (2,048 bytes once decompressed), for the game's own
 * mio0_decompress calls on RDRAM. */
#define DEMO_ASSET_STRIPES_MIO0 0x14000
#define DEMO_ASSET_STRIPES_MIO0_SLOT 0x1000
#define DEMO_ASSET_STRIPES_WIDTH 64
#define DEMO_ASSET_STRIPES_HEIGHT 32

/* The audio resampler table the host reads: 64 rows of 4 signed 16-bit coefficients (512 bytes). */
#define DEMO_ROM_RESAMPLE_TABLE 0x51C30
#define DEMO_ROM_RESAMPLE_TABLE_SIZE 0x200

/* Audio area: free for sample data and banks. */
#define DEMO_ROM_AUDIO_START 0x60000
#define DEMO_ROM_AUDIO_END 0xDE000

/* FORM "SNDS": the demo tune, one VADPCM-encoded mono sample at DEMO_TUNE_RATE Hz that loops.
 * Blocks, in this order: "BOOK" (the codebook: order 2, 8 predictors, 128 big-endian s16),
 * "INFO" (u32 sample rate, u32 frame count) and "ADPC" (the 9-byte VADPCM frames). */
#define DEMO_ASSET_TUNE 0x60000
#define DEMO_ASSET_TUNE_SLOT 0x20000
#define DEMO_TUNE_RATE 32000
#define DEMO_TUNE_FRAMES 8000 /* 16 samples each: 4 seconds */

/* The file system index: a FORM at 0xDE720 holding a "TABL" block of 8-byte entries (u32 tag, u32
 * size); the files it lists follow one after another from 0xDF5B0, each a FORM. Its UVBT entries
 * are numbered in table order; 11, 12 and 22 to 27 are the controller pictures (11 the 80 x 77
 * body, 12 the stick, 22 C buttons, 23 A/B/Start, 24 D-pad, 25 R, 26 L, 27 Z). */
#define DEMO_ROM_FILE_INDEX 0xDE720
#define DEMO_ROM_FILES 0xDF5B0
#define DEMO_ROM_FILES_END DEMO_ROM_SIZE

#endif
