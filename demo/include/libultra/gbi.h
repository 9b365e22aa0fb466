/*
 * Display-list commands for the F3D graphics microcode, as the host's interpreter reads them.
 *
 * Every command is one Gfx: two 32-bit words, the opcode in the top byte of w0. Each command comes in
 * two forms: gsXxx(args) is an initialiser for a static Gfx array (texture rectangles expand to three
 * entries), gXxx(pkt, args) writes the command at pkt (use as gXxx(glistp++, ...); rectangles advance
 * the pointer by three themselves and take the pointer's name: gXxx(glistp, ...)). Address operands
 * are 32-bit console addresses: a segment number in the top byte (0x06000000 | offset) or an address
 * in RDRAM; KELO_ADDR() turns a C pointer into one.
 *
 * Usable from C and C++.
 */
#ifndef KELO_LIBULTRA_GBI_H
#define KELO_LIBULTRA_GBI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Two plain words in this order, because gsKeloCmd fills them by position with w0 first. An
   operand that is an address has just the 32 bits of w1 to live in, whatever the pointer width of
   the host. */
typedef struct {
  uint32_t w0;
  uint32_t w1;
} Gfx;

/* A viewport: scale and translation in 14.2 fixed point, x, y, z and a pad each. */
typedef struct {
  /* A viewport 320 wide and 240 high has half sizes 160 and 120, so vscale starts 640, 480 in
     quarter pixels. The eight halves make 16 bytes, the length that gsSPViewport writes into its
     command. */
  int16_t vscale[4];
  int16_t vtrans[4];
} Vp;

/* One vertex: object position, a flag, texture coordinate in 10.5 texels, colour or normal + alpha. */
typedef struct {
  /* The fields add up to 16 bytes (6 + 2 + 4 + 4). gsSPVertex multiplies the vertex count by 16 to
     get its transfer length, so a change of size here must be matched there. */
  int16_t ob[3];
  uint16_t flag;
  /* One texel is 32 units, so texel 8 is stored as 256. */
  int16_t tc[2];
  /* When the bytes hold a normal instead of a colour, its components are signed values kept in
     unsigned storage: -127 is stored as 0x81. */
  uint8_t cn[4];
} Vtx;

/* A directional light: colour, a copy of it, direction (signed, unit length 127). */
typedef struct {
  uint8_t col[3];
  uint8_t pad1;
  uint8_t colc[3];
  uint8_t pad2;
  int8_t dir[3];
  uint8_t pad3;
} Light;

/* Console fixed-point matrix (s15.16): the 16 integer halves, then the 16 fraction halves, row by row. */
typedef struct {
  /* An element is whole + frac / 65536, with the sign in the whole part alone: 1.5 is whole 1,
     frac 0x8000, and -0.5 is whole -1, frac 0x8000. The two halves together are 64 bytes, the
     length gsSPMatrix sends. */
  int16_t whole[4][4];
  uint16_t frac[4][4];
} Mtx;

/* The step through uintptr_t makes the cast legal where pointers are wider than 32 bits, but the
   upper half is then dropped, so the object must lie in the low 4 GiB for the address to survive.
   The command macros below do not apply this themselves; callers wrap a C pointer before passing
   it as addr. */
#define KELO_ADDR(p) ((uint32_t)(uintptr_t)(p))
/* Keeps the low width bits of v and moves them to bit at. A value that is too large wraps instead
   of spilling into the neighbouring field: KELO_BITS(0x123, 16, 8) gives 0x00230000. Negative
   values keep their two's complement bits, so -1 in a 4-bit field is 0xF. width must stay below
   32, as a shift by 32 is undefined. */
#define KELO_BITS(v, at, width) ((((uint32_t)(v)) & ((1u << (width)) - 1u)) << (at))

/* ---- Opcodes ---------------------------------------------------------------------------------- */
#define G_SPNOOP 0x00
#define G_MTX 0x01
/* Moves a whole record, such as a viewport or a light, with the destination index in bits 16..23
   and the byte length in the low half. G_MOVEWORD below instead carries its single value in w1. */
#define G_MOVEMEM 0x03
#define G_VTX 0x04
#define G_DL 0x06
#define G_RDPHALF_CONT 0xB2
/* The two half commands hold the operands that do not fit into a texture rectangle's own two
   words: G_RDPHALF_1 takes s and t, G_RDPHALF_2 the two steps. */
#define G_RDPHALF_2 0xB3
#define G_RDPHALF_1 0xB4
#define G_CLEARGEOMETRYMODE 0xB6
#define G_SETGEOMETRYMODE 0xB7
#define G_ENDDL 0xB8
/* The L and H forms replace one bit field of the other-mode state and leave the rest alone,
   whereas G_RDPSETOTHERMODE writes both words in one go. */
#define G_SETOTHERMODE_L 0xB9
#define G_SETOTHERMODE_H 0xBA
#define G_TEXTURE 0xBB
#define G_MOVEWORD 0xBC
#define G_POPMTX 0xBD
#define G_CULLDL 0xBE
#define G_TRI1 0xBF
/* Unlike G_SPNOOP, this no-op is the one used to carry a marker word in w1, see gsDPNoOpTag. */
#define G_NOOP 0xC0
#define G_TEXRECT 0xE4
#define G_TEXRECTFLIP 0xE5
#define G_RDPLOADSYNC 0xE6
#define G_RDPPIPESYNC 0xE7
#define G_RDPTILESYNC 0xE8
#define G_RDPFULLSYNC 0xE9
#define G_SETSCISSOR 0xED
#define G_SETPRIMDEPTH 0xEE
#define G_RDPSETOTHERMODE 0xEF
#define G_LOADTLUT 0xF0
#define G_SETTILESIZE 0xF2
#define G_LOADBLOCK 0xF3
#define G_LOADTILE 0xF4
#define G_SETTILE 0xF5
#define G_FILLRECT 0xF6
#define G_SETFILLCOLOR 0xF7
#define G_SETFOGCOLOR 0xF8
#define G_SETBLENDCOLOR 0xF9
#define G_SETPRIMCOLOR 0xFA
#define G_SETENVCOLOR 0xFB
#define G_SETCOMBINE 0xFC
#define G_SETTIMG 0xFD
#define G_SETZIMG 0xFE
#define G_SETCIMG 0xFF

/* ---- Parameters --------------------------------------------------------------------------------- */
/* G_MTX */
#define G_MTX_MODELVIEW 0x00
/* The matrix parameters are ORed together, one bit per choice, and the names with value 0 just
   spell out the default. G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH is 0x06, which gsSPMatrix turns
   into w0 = 0x01060040. */
#define G_MTX_PROJECTION 0x01
#define G_MTX_MUL 0x00
#define G_MTX_LOAD 0x02
#define G_MTX_NOPUSH 0x00
#define G_MTX_PUSH 0x04

/* Geometry mode */
#define G_ZBUFFER 0x00000001
#define G_SHADE 0x00000004
#define G_SHADING_SMOOTH 0x00000200
#define G_CULL_FRONT 0x00001000
#define G_CULL_BACK 0x00002000
/* The OR of the two bits above it, so clearing G_CULL_BOTH turns off either kind of culling. */
#define G_CULL_BOTH 0x00003000
#define G_FOG 0x00010000
#define G_LIGHTING 0x00020000
#define G_TEXTURE_GEN 0x00040000

/* Texel formats and sizes */
#define G_IM_FMT_RGBA 0
#define G_IM_FMT_YUV 1
#define G_IM_FMT_CI 2
#define G_IM_FMT_IA 3
#define G_IM_FMT_I 4
/* The codes are logarithmic: a texel has 4 << size bits, so code 2 means 16 bits. */
#define G_IM_SIZ_4b 0
#define G_IM_SIZ_8b 1
#define G_IM_SIZ_16b 2
#define G_IM_SIZ_32b 3

/* Tile wrap bits (cm fields) */
#define G_TX_WRAP 0
#define G_TX_MIRROR 1
/* Mirror and clamp are separate bits of the 2-bit cm field and may be combined, while wrap is the
   absence of both. */
#define G_TX_CLAMP 2
/* A mask is the base-2 logarithm of the repeat length, so 5 repeats after 32 texels. Zero means no
   repeat, and the hardware then clamps to the tile's size. */
#define G_TX_NOMASK 0
#define G_TX_NOLOD 0
#define G_TX_RENDERTILE 0
/* By convention texel loads go through this tile, which leaves the description in G_TX_RENDERTILE
   free to differ in format or row layout. */
#define G_TX_LOADTILE 7

/* Other-mode high word fields: shift, length and values */
#define G_MDSFT_TEXTLOD 16
/* The values below are already shifted to their place in the word, so they go into a command's
   data operand as they are. G_TT_RGBA16 is 2 << 14 = 0x8000; shifting it again would hit the wrong
   field. */
#define G_MDSFT_TEXTLUT 14
#define G_MDSFT_TEXTFILT 12
#define G_MDSFT_CYCLETYPE 20
#define G_CYC_1CYCLE (0u << G_MDSFT_CYCLETYPE)
#define G_CYC_2CYCLE (1u << G_MDSFT_CYCLETYPE)
#define G_CYC_COPY (2u << G_MDSFT_CYCLETYPE)
#define G_CYC_FILL (3u << G_MDSFT_CYCLETYPE)
#define G_TF_POINT (0u << G_MDSFT_TEXTFILT)
#define G_TF_AVERAGE (3u << G_MDSFT_TEXTFILT)
#define G_TF_BILERP (2u << G_MDSFT_TEXTFILT)
#define G_TT_NONE (0u << G_MDSFT_TEXTLUT)
#define G_TT_RGBA16 (2u << G_MDSFT_TEXTLUT)
#define G_TT_IA16 (3u << G_MDSFT_TEXTLUT)
#define G_TL_TILE (0u << G_MDSFT_TEXTLOD)
#define G_TL_LOD (1u << G_MDSFT_TEXTLOD)

/* Other-mode low word: alpha compare, depth source, render-mode bits, blender selectors */
#define G_AC_NONE 0u
/* The low word is shared by three fields: alpha compare in bits 0 and 1, depth source in bit 2,
   render mode from bit 3 up. AA_EN, 0x8, is thus the lowest bit that gsDPSetRenderMode reaches. */
#define G_AC_THRESHOLD 1u
#define G_ZS_PIXEL 0u
#define G_ZS_PRIM 4u
#define AA_EN 0x8u
#define Z_CMP 0x10u
#define Z_UPD 0x20u
#define CVG_X_ALPHA 0x1000u
#define ALPHA_CVG_SEL 0x2000u
#define FORCE_BL 0x4000u
/* Sets both bits of the two-bit depth mode field at bits 10 and 11; it is one value of that field,
   not a pair of independent flags. */
#define ZMODE_DEC 0xC00u
/* One blender cycle p * a + m * b; cycle 0 in bits 30..18, cycle 1 in bits 28..16. */
#define G_BLEND_C0(p, a, m, b) (KELO_BITS(p, 30, 2) | KELO_BITS(a, 26, 2) | KELO_BITS(m, 22, 2) | KELO_BITS(b, 18, 2))
/* Each field lies two bits below its cycle 0 counterpart, so the results of both macros can be
   ORed. Mixing the incoming colour with memory by incoming alpha, (G_BL_CLR_IN, G_BL_A_IN,
   G_BL_CLR_MEM, G_BL_1MA), gives 0x00400000 for cycle 0 and 0x00100000 here, together 0x00500000. */
#define G_BLEND_C1(p, a, m, b) (KELO_BITS(p, 28, 2) | KELO_BITS(a, 24, 2) | KELO_BITS(m, 20, 2) | KELO_BITS(b, 16, 2))
/* What a blender number means depends on the operand it is used for: 1 is the memory colour in p
   or m, the fog alpha in a and the memory alpha in b. A name from the wrong group compiles without
   complaint and selects something else. */
#define G_BL_CLR_IN 0
#define G_BL_CLR_MEM 1
#define G_BL_CLR_BL 2
#define G_BL_CLR_FOG 3
#define G_BL_A_IN 0
#define G_BL_A_FOG 1
#define G_BL_A_SHADE 2
#define G_BL_0 3
#define G_BL_1MA 0
#define G_BL_A_MEM 1
#define G_BL_1 2

/* Combiner selectors */
#define G_CCMUX_COMBINED 0
/* A colour cycle computes (a - b) * c + d. The operands have different widths, 4 bits for a and b,
   5 for c and 3 for d, so the selectors from 8 to 13 are meant for c. Placed in d, 8 would be cut
   to 0, which is G_CCMUX_COMBINED. */
#define G_CCMUX_TEXEL0 1
#define G_CCMUX_TEXEL1 2
#define G_CCMUX_PRIMITIVE 3
#define G_CCMUX_SHADE 4
#define G_CCMUX_ENVIRONMENT 5
#define G_CCMUX_1 6
#define G_CCMUX_TEXEL0_ALPHA 8
#define G_CCMUX_SHADE_ALPHA 11
#define G_CCMUX_LOD_FRACTION 13
/* All ones in five bits, so that cutting it to a narrower field still leaves all ones: 15 in a and
   b, 7 in d. This lets the one name stand for zero in any of the four operands. */
#define G_CCMUX_0 31
#define G_ACMUX_COMBINED 0
#define G_ACMUX_TEXEL0 1
#define G_ACMUX_TEXEL1 2
#define G_ACMUX_PRIMITIVE 3
#define G_ACMUX_SHADE 4
#define G_ACMUX_ENVIRONMENT 5
#define G_ACMUX_1 6
/* Alpha operands are 3 bits wide in both cycles, so zero is 7 here and the colour names must not
   be mixed in. */
#define G_ACMUX_0 7

/* G_MOVEMEM and G_MOVEWORD indexes */
#define G_MV_VIEWPORT 0x80
/* Light slots are two index steps apart: gsSPLight computes 0x86 + (n - 1) * 2, so light 2 goes to
   0x88. */
#define G_MV_L0 0x86
#define G_MW_NUMLIGHT 0x02
#define G_MW_CLIP 0x04
#define G_MW_SEGMENT 0x06
#define G_MW_FOG 0x08
#define G_MW_LIGHTCOL 0x0A

/* Marker words of the build kit's C code, carried in G_NOOP commands. */
#define KELO_TAG(a, b, c, d) \
  (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))
/* The characters become the bytes 0x48, 0x56, 0x57, 0x31 from the top, which makes the word
   0x48565731. It is built by shifts, so it has the same numeric value on a host of either byte
   order. */
#define WIDE_TAG_ON KELO_TAG('H', 'V', 'W', '1')
#define WIDE_TAG_OFF KELO_TAG('H', 'V', 'W', '0')
#define HUD_TAG_ON KELO_TAG('H', 'V', 'H', '1')
#define HUD_TAG_OFF KELO_TAG('H', 'V', 'H', '0')
/* n goes in as a raw byte, not as a digit: 5 and '5' give different tags, and 256 wraps to 0. */
#define HUD_ELEM_TAG(n) KELO_TAG('H', 'V', 'E', (n))
#define ANCHOR_TAG(c) KELO_TAG('H', 'V', 'A', (c))
#define VANCHOR_TAG(c) KELO_TAG('H', 'V', 'V', (c))
/* Sent through gsKeloSplitTag, which also fills the low 24 bits of w0 with two numbers; the plain
   gsDPNoOpTag leaves those bits zero. */
#define SPLIT_TAG(c) KELO_TAG('H', 'V', 'S', (c))

/* ---- Word builders ---------------------------------------------------------------------------- */
#define KELO_OP(op) ((uint32_t)(op) << 24)

/* Combiner selectors of both cycles into the two words of G_SETCOMBINE. */
#define KELO_COMBINE_W0(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1)                  \
  (KELO_OP(G_SETCOMBINE) | KELO_BITS(a0, 20, 4) | KELO_BITS(c0, 15, 5) | KELO_BITS(Aa0, 12, 3) |              \
   KELO_BITS(Ac0, 9, 3) | KELO_BITS(a1, 5, 4) | KELO_BITS(c1, 0, 5))
/* The sixteen selectors take 24 bits beside the opcode in the first word and all 32 bits of this
   one, and the split is not by cycle: Aa0 and Ac0 are in the first word but Aa1 and Ac1 are here.
   Both macros accept the full list in the same order so that a caller can hand it on unchanged. */
#define KELO_COMBINE_W1(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1)                  \
  (KELO_BITS(b0, 28, 4) | KELO_BITS(b1, 24, 4) | KELO_BITS(Aa1, 21, 3) | KELO_BITS(Ac1, 18, 3) |              \
   KELO_BITS(d0, 15, 3) | KELO_BITS(Ab0, 12, 3) | KELO_BITS(Ad0, 9, 3) | KELO_BITS(d1, 6, 3) |                \
   KELO_BITS(Ab1, 3, 3) | KELO_BITS(Ad1, 0, 3))

/* The width is stored minus one, so 1 to 4096 fit and 0 would wrap to 4096. A 16-bit RGBA colour
   image 320 wide gives 0xFF10013F. */
#define KELO_IMG_W0(op, fmt, siz, width) \
  (KELO_OP(op) | KELO_BITS(fmt, 21, 3) | KELO_BITS(siz, 19, 2) | KELO_BITS((width) - 1, 0, 12))
/* line and tmem count 64-bit words of texture memory. A row of 32 texels at 16 bits is 64 bytes,
   so its line is 8. */
#define KELO_TILE_W0(fmt, siz, line, tmem) \
  (KELO_OP(G_SETTILE) | KELO_BITS(fmt, 21, 3) | KELO_BITS(siz, 19, 2) | KELO_BITS(line, 9, 9) | KELO_BITS(tmem, 0, 9))
/* The t settings come before the s settings, both in the argument list and in the word; swapping
   them shows up as wrapping on the wrong axis. */
#define KELO_TILE_W1(tile, palette, cmt, maskt, shiftt, cms, masks, shifts)                                  \
  (KELO_BITS(tile, 24, 3) | KELO_BITS(palette, 20, 4) | KELO_BITS(cmt, 18, 2) | KELO_BITS(maskt, 14, 4) |  \
   KELO_BITS(shiftt, 10, 4) | KELO_BITS(cms, 8, 2) | KELO_BITS(masks, 4, 4) | KELO_BITS(shifts, 0, 4))
/* Packs two 12-bit coordinates. In 10.2 form that reaches 1023.75, so macros that multiply whole
   pixels by 4 take at most 1023: 320 becomes 1280 (0x500), while 1024 would wrap to 0. */
#define KELO_BOX_W0(op, a, b) (KELO_OP(op) | KELO_BITS(a, 12, 12) | KELO_BITS(b, 0, 12))
#define KELO_BOX_W1(tile, a, b) (KELO_BITS(tile, 24, 3) | KELO_BITS(a, 12, 12) | KELO_BITS(b, 0, 12))
/* Same byte packing as a tag, red on top. Channels are cut to 8 bits and not clamped, so 256 turns
   into 0. */
#define KELO_RGBA(r, g, b, a) KELO_TAG(r, g, b, a)

/* Writes ready-made words where no macro fits. It does not advance the position; the caller does
   that. */
static inline void kelo_gfx_put(Gfx* g, uint32_t w0, uint32_t w1) {
  g->w0 = w0;
  g->w1 = w1;
}

/* ---- Static forms ------------------------------------------------------------------------------ */
#define gsKeloCmd(w0, w1) { (uint32_t)(w0), (uint32_t)(w1) }

/* Both words are zero, so a zero-filled Gfx reads as this no-op. Like the other static forms it
   expands to a braced initialiser and cannot be used as an expression. */
#define gsSPNoOp() gsKeloCmd(KELO_OP(G_SPNOOP), 0)
#define gsDPNoOp() gsKeloCmd(KELO_OP(G_NOOP), 0)
#define gsDPNoOpTag(tag) gsKeloCmd(KELO_OP(G_NOOP), tag)
/* Split-screen view marker: two 12-bit numbers in w0 (see SPLIT_TAG). */
#define gsKeloSplitTag(c, first, second) \
  gsKeloCmd(KELO_OP(G_NOOP) | KELO_BITS(first, 12, 12) | KELO_BITS(second, 0, 12), SPLIT_TAG(c))

#define gsSPMatrix(addr, params) gsKeloCmd(KELO_OP(G_MTX) | KELO_BITS(params, 16, 8) | 64u, addr)
#define gsSPPopMatrix() gsKeloCmd(KELO_OP(G_POPMTX), 0)
/* Bits 20..23 hold n - 1, so a load has 1 to 16 vertices, and v0 is the first slot written, 0 to
   15. Four vertices into slot 0 give w0 = 0x04300040, whose low half is the 64 bytes to read. */
#define gsSPVertex(addr, n, v0) \
  gsKeloCmd(KELO_OP(G_VTX) | KELO_BITS((n) - 1, 20, 4) | KELO_BITS(v0, 16, 4) | KELO_BITS((n) * 16, 0, 16), addr)
/* Vertex slots are sent multiplied by 10, so triangle 0, 1, 2 has w1 = 0x00000A14. The highest
   slot, 15, becomes 150 and still fits its byte. */
#define gsSP1Triangle(a, b, c, flag) \
  gsKeloCmd(KELO_OP(G_TRI1), KELO_BITS(flag, 24, 8) | KELO_BITS((a) * 10, 16, 8) | KELO_BITS((b) * 10, 8, 8) | KELO_BITS((c) * 10, 0, 8))
#define gsSPDisplayList(addr) gsKeloCmd(KELO_OP(G_DL), addr)
/* Bit 16 makes the difference from a call: the current list is left for good, so commands after a
   branch are not reached, whereas gsSPDisplayList returns to the next command. */
#define gsSPBranchList(addr) gsKeloCmd(KELO_OP(G_DL) | KELO_BITS(1, 16, 8), addr)
#define gsSPEndDisplayList() gsKeloCmd(KELO_OP(G_ENDDL), 0)
/* Turns on the given bits and leaves the others as they were. To replace a mode, clear the
   unwanted bits with the command below as well. */
#define gsSPSetGeometryMode(bits) gsKeloCmd(KELO_OP(G_SETGEOMETRYMODE), bits)
#define gsSPClearGeometryMode(bits) gsKeloCmd(KELO_OP(G_CLEARGEOMETRYMODE), bits)
/* s, t: 0.16 scales (0xFFFF = 1); level: highest mip level; on: G_ON / G_OFF */
#define G_ON 1
#define G_OFF 0
#define gsSPTexture(s, t, level, tile, on) \
  gsKeloCmd(KELO_OP(G_TEXTURE) | KELO_BITS(level, 11, 3) | KELO_BITS(tile, 8, 3) | KELO_BITS(on, 0, 8), \
            KELO_BITS(s, 16, 16) | KELO_BITS(t, 0, 16))
#define gsSPViewport(addr) gsKeloCmd(KELO_OP(G_MOVEMEM) | KELO_BITS(G_MV_VIEWPORT, 16, 8) | 16u, addr)
/* Light n (1-based) from a Light record; the ambient light is number numlights + 1. */
#define gsSPLight(addr, n) gsKeloCmd(KELO_OP(G_MOVEMEM) | KELO_BITS(G_MV_L0 + ((n) - 1) * 2, 16, 8) | 16u, addr)
#define gsSPMoveWord(index, offset, data) \
  gsKeloCmd(KELO_OP(G_MOVEWORD) | KELO_BITS(offset, 8, 16) | KELO_BITS(index, 0, 8), data)
/* The segment table has 4-byte entries, hence the offset seg * 4: segment 6 gives w0 = 0xBC001806.
   The base must be set earlier in the list than any command whose address uses that segment. */
#define gsSPSegment(seg, base) gsSPMoveWord(G_MW_SEGMENT, (seg) * 4, base)
/* n counts the directional lights and leaves out the ambient one, for which the macro adds 1. One
   directional light gives (1 + 1) * 32 + 0x80000000 = 0x80000040. */
#define gsSPNumLights(n) gsSPMoveWord(G_MW_NUMLIGHT, 0, 0x80000000u + ((n) + 1) * 32u)
/* Both factors are signed 16-bit numbers side by side; masking keeps a negative offset from
   overwriting the multiplier. 1280 and -1024 give 0x0500FC00. */
#define gsSPFogFactor(mul, off) gsSPMoveWord(G_MW_FOG, 0, KELO_BITS(mul, 16, 16) | KELO_BITS(off, 0, 16))
#define gsSPClipRatio(r) gsSPMoveWord(G_MW_CLIP, 4, r)

/* Replaces length bits starting at shift and keeps the rest of that mode word. data must already
   be in position: copy mode gives w0 = 0xBA001402 and w1 = 0x00200000. */
#define gsSPSetOtherMode(op, shift, length, data) \
  gsKeloCmd(KELO_OP(op) | KELO_BITS(shift, 8, 8) | KELO_BITS(length, 0, 8), data)
/* Replaces the complete state, so a field missing from high or low falls back to its zero value
   instead of keeping the earlier setting. */
#define gsDPSetOtherMode(high, low) gsKeloCmd(KELO_OP(G_RDPSETOTHERMODE) | KELO_BITS(high, 0, 24), low)
#define gsDPSetCycleType(type) gsSPSetOtherMode(G_SETOTHERMODE_H, G_MDSFT_CYCLETYPE, 2, type)
#define gsDPSetTextureFilter(type) gsSPSetOtherMode(G_SETOTHERMODE_H, G_MDSFT_TEXTFILT, 2, type)
#define gsDPSetTextureLUT(type) gsSPSetOtherMode(G_SETOTHERMODE_H, G_MDSFT_TEXTLUT, 2, type)
#define gsDPSetTextureLOD(type) gsSPSetOtherMode(G_SETOTHERMODE_H, G_MDSFT_TEXTLOD, 1, type)
#define gsDPSetAlphaCompare(type) gsSPSetOtherMode(G_SETOTHERMODE_L, 0, 2, type)
#define gsDPSetDepthSource(src) gsSPSetOtherMode(G_SETOTHERMODE_L, 2, 1, src)
/* The render-mode bits 3..31 of the other-mode low word. */
#define gsDPSetRenderMode(bits) gsSPSetOtherMode(G_SETOTHERMODE_L, 3, 29, bits)

/* The order is colour a, b, c, d, then alpha a, b, c, d, first for cycle 0 and then for cycle 1.
   Texture times shade is TEXEL0, 0, SHADE, 0. For one-cycle drawing, pass the same settings twice. */
#define gsDPSetCombineLERP(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1)                 \
  gsKeloCmd(KELO_COMBINE_W0(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1),             \
            KELO_COMBINE_W1(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1))
#define gsDPSetPrimColor(minlevel, lodfrac, r, g, b, a) \
  gsKeloCmd(KELO_OP(G_SETPRIMCOLOR) | KELO_BITS(minlevel, 8, 8) | KELO_BITS(lodfrac, 0, 8), KELO_RGBA(r, g, b, a))
#define gsDPSetEnvColor(r, g, b, a) gsKeloCmd(KELO_OP(G_SETENVCOLOR), KELO_RGBA(r, g, b, a))
#define gsDPSetFogColor(r, g, b, a) gsKeloCmd(KELO_OP(G_SETFOGCOLOR), KELO_RGBA(r, g, b, a))
#define gsDPSetBlendColor(r, g, b, a) gsKeloCmd(KELO_OP(G_SETBLENDCOLOR), KELO_RGBA(r, g, b, a))
/* c: the fill word (two 16-bit pixels, or one 32-bit pixel) */
#define gsDPSetFillColor(c) gsKeloCmd(KELO_OP(G_SETFILLCOLOR), c)
/* A 16-bit RGBA5551 colour from 8-bit channels. */
#define GPACK_RGBA5551(r, g, b, a) \
  ((((uint32_t)(r) >> 3) << 11) | (((uint32_t)(g) >> 3) << 6) | (((uint32_t)(b) >> 3) << 1) | ((uint32_t)(a) & 1u))
/* This depth is what G_ZS_PRIM selects; with G_ZS_PIXEL the interpolated depth is used instead. */
#define gsDPSetPrimDepth(z, dz) gsKeloCmd(KELO_OP(G_SETPRIMDEPTH), KELO_BITS(z, 16, 16) | KELO_BITS(dz, 0, 16))
/* Scissor box in whole pixels */
#define gsDPSetScissor(ulx, uly, lrx, lry) \
  gsKeloCmd(KELO_BOX_W0(G_SETSCISSOR, (ulx) * 4, (uly) * 4), KELO_BOX_W1(0, (lrx) * 4, (lry) * 4))
#define gsDPSetColorImage(fmt, siz, width, addr) gsKeloCmd(KELO_IMG_W0(G_SETCIMG, fmt, siz, width), addr)
#define gsDPSetDepthImage(addr) gsKeloCmd(KELO_OP(G_SETZIMG), addr)
/* Just records where the texels are. Nothing is read until a following load command, which also
   needs its tile set up first. */
#define gsDPSetTextureImage(fmt, siz, width, addr) gsKeloCmd(KELO_IMG_W0(G_SETTIMG, fmt, siz, width), addr)
#define gsDPSetTile(fmt, siz, line, tmem, tile, palette, cmt, maskt, shiftt, cms, masks, shifts) \
  gsKeloCmd(KELO_TILE_W0(fmt, siz, line, tmem), KELO_TILE_W1(tile, palette, cmt, maskt, shiftt, cms, masks, shifts))
/* uls, ult, lrs in whole texels; dxt in 1.11 */
#define gsDPLoadBlock(tile, uls, ult, lrs, dxt) \
  gsKeloCmd(KELO_BOX_W0(G_LOADBLOCK, uls, ult), KELO_BOX_W1(tile, lrs, dxt))
/* Coordinates in 10.2 fixed point */
#define gsDPLoadTile(tile, uls, ult, lrs, lrt) \
  gsKeloCmd(KELO_BOX_W0(G_LOADTILE, uls, ult), KELO_BOX_W1(tile, lrs, lrt))
/* The lower right corner is inclusive and in quarter texels, so a 32 by 32 texture runs from 0 to
   31 * 4 = 124. */
#define gsDPSetTileSize(tile, uls, ult, lrs, lrt) \
  gsKeloCmd(KELO_BOX_W0(G_SETTILESIZE, uls, ult), KELO_BOX_W1(tile, lrs, lrt))
/* The palette size is stored minus one: 16 colours give 15 << 14 = 0x3C000. */
#define gsDPLoadTLUTCmd(tile, count) gsKeloCmd(KELO_OP(G_LOADTLUT), KELO_BITS(tile, 24, 3) | KELO_BITS((count) - 1, 14, 10))
/* Corners in whole pixels, lower right inclusive in fill and copy cycles */
#define gsDPFillRectangle(ulx, uly, lrx, lry) \
  gsKeloCmd(KELO_BOX_W0(G_FILLRECT, (lrx) * 4, (lry) * 4), KELO_BOX_W1(0, (ulx) * 4, (uly) * 4))
/* Corners in 10.2, s and t in 10.5, dsdx and dtdy in 5.10: three commands */
#define gsSPTextureRectangle(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)                         \
  gsKeloCmd(KELO_BOX_W0(G_TEXRECT, lrx, lry), KELO_BOX_W1(tile, ulx, uly)),                     \
      gsKeloCmd(KELO_OP(G_RDPHALF_1), KELO_BITS(s, 16, 16) | KELO_BITS(t, 0, 16)),              \
      gsKeloCmd(KELO_OP(G_RDPHALF_2), KELO_BITS(dsdx, 16, 16) | KELO_BITS(dtdy, 0, 16))
/* The flipped form steps s down the rectangle and t across it. As with the plain form, the three
   entries must stay adjacent, since the last two have no meaning of their own. A step of 1024
   (5.10) is one texel per pixel. */
#define gsSPTextureRectangleFlip(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)                     \
  gsKeloCmd(KELO_BOX_W0(G_TEXRECTFLIP, lrx, lry), KELO_BOX_W1(tile, ulx, uly)),                 \
      gsKeloCmd(KELO_OP(G_RDPHALF_1), KELO_BITS(s, 16, 16) | KELO_BITS(t, 0, 16)),              \
      gsKeloCmd(KELO_OP(G_RDPHALF_2), KELO_BITS(dsdx, 16, 16) | KELO_BITS(dtdy, 0, 16))
/* Belongs between drawing and a change of state such as colours or modes, so that primitives still
   in the pipeline finish with the old settings. */
#define gsDPPipeSync() gsKeloCmd(KELO_OP(G_RDPPIPESYNC), 0)
#define gsDPLoadSync() gsKeloCmd(KELO_OP(G_RDPLOADSYNC), 0)
#define gsDPTileSync() gsKeloCmd(KELO_OP(G_RDPTILESYNC), 0)
/* Ends the drawing of a frame: on the console its completion raises the display processor event. */
#define gsDPFullSync() gsKeloCmd(KELO_OP(G_RDPFULLSYNC), 0)

/* ---- Dynamic forms: gXxx(pkt, ...) writes the command at pkt ---------------------------------- */
#define KELO_DYN(pkt, cmd)         \
  do {                             \
    const Gfx kelo_cmd_ = cmd;     \
    *(Gfx*)(pkt) = kelo_cmd_;      \
  } while (0)

/* KELO_DYN builds the command in a local first and uses pkt once, so glistp++ as an argument
   advances by exactly one entry. */
#define gSPNoOp(pkt) KELO_DYN(pkt, gsSPNoOp())
#define gDPNoOp(pkt) KELO_DYN(pkt, gsDPNoOp())
#define gDPNoOpTag(pkt, tag) KELO_DYN(pkt, gsDPNoOpTag(tag))
#define gKeloSplitTag(pkt, c, first, second) KELO_DYN(pkt, gsKeloSplitTag(c, first, second))
/* Stores the address and not the matrix, so the record has to stay unchanged until the list has
   been run. The same goes for vertices, viewports, lights and texels. */
#define gSPMatrix(pkt, addr, params) KELO_DYN(pkt, gsSPMatrix(addr, params))
#define gSPPopMatrix(pkt) KELO_DYN(pkt, gsSPPopMatrix())
/* n appears twice in the expansion, so it must not have side effects such as n++. */
#define gSPVertex(pkt, addr, n, v0) KELO_DYN(pkt, gsSPVertex(addr, n, v0))
#define gSP1Triangle(pkt, a, b, c, flag) KELO_DYN(pkt, gsSP1Triangle(a, b, c, flag))
#define gSPDisplayList(pkt, addr) KELO_DYN(pkt, gsSPDisplayList(addr))
#define gSPBranchList(pkt, addr) KELO_DYN(pkt, gsSPBranchList(addr))
/* Without this at the end, the interpreter would go on into whatever lies behind the list in
   memory. */
#define gSPEndDisplayList(pkt) KELO_DYN(pkt, gsSPEndDisplayList())
#define gSPSetGeometryMode(pkt, bits) KELO_DYN(pkt, gsSPSetGeometryMode(bits))
#define gSPClearGeometryMode(pkt, bits) KELO_DYN(pkt, gsSPClearGeometryMode(bits))
#define gSPTexture(pkt, s, t, level, tile, on) KELO_DYN(pkt, gsSPTexture(s, t, level, tile, on))
#define gSPViewport(pkt, addr) KELO_DYN(pkt, gsSPViewport(addr))
#define gSPLight(pkt, addr, n) KELO_DYN(pkt, gsSPLight(addr, n))
#define gSPMoveWord(pkt, index, offset, data) KELO_DYN(pkt, gsSPMoveWord(index, offset, data))
#define gSPSegment(pkt, seg, base) KELO_DYN(pkt, gsSPSegment(seg, base))
#define gSPNumLights(pkt, n) KELO_DYN(pkt, gsSPNumLights(n))
#define gSPFogFactor(pkt, mul, off) KELO_DYN(pkt, gsSPFogFactor(mul, off))
#define gSPClipRatio(pkt, r) KELO_DYN(pkt, gsSPClipRatio(r))
#define gSPSetOtherMode(pkt, op, shift, length, data) KELO_DYN(pkt, gsSPSetOtherMode(op, shift, length, data))
#define gDPSetOtherMode(pkt, high, low) KELO_DYN(pkt, gsDPSetOtherMode(high, low))
#define gDPSetCycleType(pkt, type) KELO_DYN(pkt, gsDPSetCycleType(type))
#define gDPSetTextureFilter(pkt, type) KELO_DYN(pkt, gsDPSetTextureFilter(type))
#define gDPSetTextureLUT(pkt, type) KELO_DYN(pkt, gsDPSetTextureLUT(type))
#define gDPSetTextureLOD(pkt, type) KELO_DYN(pkt, gsDPSetTextureLOD(type))
#define gDPSetAlphaCompare(pkt, type) KELO_DYN(pkt, gsDPSetAlphaCompare(type))
#define gDPSetDepthSource(pkt, src) KELO_DYN(pkt, gsDPSetDepthSource(src))
#define gDPSetRenderMode(pkt, bits) KELO_DYN(pkt, gsDPSetRenderMode(bits))
#define gDPSetCombineLERP(pkt, a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1) \
  KELO_DYN(pkt, gsDPSetCombineLERP(a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1))
#define gDPSetPrimColor(pkt, minlevel, lodfrac, r, g, b, a) KELO_DYN(pkt, gsDPSetPrimColor(minlevel, lodfrac, r, g, b, a))
#define gDPSetEnvColor(pkt, r, g, b, a) KELO_DYN(pkt, gsDPSetEnvColor(r, g, b, a))
#define gDPSetFogColor(pkt, r, g, b, a) KELO_DYN(pkt, gsDPSetFogColor(r, g, b, a))
#define gDPSetBlendColor(pkt, r, g, b, a) KELO_DYN(pkt, gsDPSetBlendColor(r, g, b, a))
#define gDPSetFillColor(pkt, c) KELO_DYN(pkt, gsDPSetFillColor(c))
#define gDPSetPrimDepth(pkt, z, dz) KELO_DYN(pkt, gsDPSetPrimDepth(z, dz))
#define gDPSetScissor(pkt, ulx, uly, lrx, lry) KELO_DYN(pkt, gsDPSetScissor(ulx, uly, lrx, lry))
#define gDPSetColorImage(pkt, fmt, siz, width, addr) KELO_DYN(pkt, gsDPSetColorImage(fmt, siz, width, addr))
#define gDPSetDepthImage(pkt, addr) KELO_DYN(pkt, gsDPSetDepthImage(addr))
#define gDPSetTextureImage(pkt, fmt, siz, width, addr) KELO_DYN(pkt, gsDPSetTextureImage(fmt, siz, width, addr))
#define gDPSetTile(pkt, fmt, siz, line, tmem, tile, palette, cmt, maskt, shiftt, cms, masks, shifts) \
  KELO_DYN(pkt, gsDPSetTile(fmt, siz, line, tmem, tile, palette, cmt, maskt, shiftt, cms, masks, shifts))
#define gDPLoadBlock(pkt, tile, uls, ult, lrs, dxt) KELO_DYN(pkt, gsDPLoadBlock(tile, uls, ult, lrs, dxt))
#define gDPLoadTile(pkt, tile, uls, ult, lrs, lrt) KELO_DYN(pkt, gsDPLoadTile(tile, uls, ult, lrs, lrt))
#define gDPSetTileSize(pkt, tile, uls, ult, lrs, lrt) KELO_DYN(pkt, gsDPSetTileSize(tile, uls, ult, lrs, lrt))
#define gDPLoadTLUTCmd(pkt, tile, count) KELO_DYN(pkt, gsDPLoadTLUTCmd(tile, count))
#define gDPFillRectangle(pkt, ulx, uly, lrx, lry) KELO_DYN(pkt, gsDPFillRectangle(ulx, uly, lrx, lry))
#define gDPPipeSync(pkt) KELO_DYN(pkt, gsDPPipeSync())
#define gDPLoadSync(pkt) KELO_DYN(pkt, gsDPLoadSync())
#define gDPTileSync(pkt) KELO_DYN(pkt, gsDPTileSync())
#define gDPFullSync(pkt) KELO_DYN(pkt, gsDPFullSync())
/* Rectangles take three commands and advance the pointer variable themselves. */
#define gSPTextureRectangle(pkt, ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)                           \
  do {                                                                                                \
    const Gfx kelo_rect_[3] = {gsSPTextureRectangle(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)};     \
    (pkt)[0] = kelo_rect_[0];                                                                         \
    (pkt)[1] = kelo_rect_[1];                                                                         \
    (pkt)[2] = kelo_rect_[2];                                                                         \
    (pkt) += 3;                                                                                       \
  } while (0)
/* pkt is used several times and then assigned to, so it must be a plain pointer variable: glistp++
   does not compile here. The buffer needs room for three more entries, as nothing checks its end. */
#define gSPTextureRectangleFlip(pkt, ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)                       \
  do {                                                                                                \
    const Gfx kelo_rect_[3] = {gsSPTextureRectangleFlip(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)}; \
    (pkt)[0] = kelo_rect_[0];                                                                         \
    (pkt)[1] = kelo_rect_[1];                                                                         \
    (pkt)[2] = kelo_rect_[2];                                                                         \
    (pkt) += 3;                                                                                       \
  } while (0)

#ifdef __cplusplus
}
#endif

#endif /* KELO_LIBULTRA_GBI_H */
