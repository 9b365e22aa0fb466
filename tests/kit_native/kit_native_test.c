/* The kit's native sources on the host: stub host functions, a fake RDRAM window behind the
 * module's address map, the demo's game records, and the numbers the display-list markers, the arena, the text encoder and
 * the bank loader must give. Prints each failed check and exits non-zero when one failed. */
#include <ultra64.h>
#include <gbi.h>
#include <libaudio.h>
#include "game_records.h"
#include "kelo_endian.h"

int printf(const char* fmt, ...);
int strcmp(const char* a, const char* b);

/* ---- Stubs of the host and the game ------------------------------------------------------------- */
#define RDRAM_BYTES 0x800000u
static u8 sRdram[RDRAM_BYTES] __attribute__((aligned(16)));
struct kelo_vmap_t kelo_vmap;

static void* sFatalJump[5];
static const char* volatile sFatalMsg;
static volatile unsigned int sFatalValue;
void kelo_fatal(const char* msg, unsigned int value) {
    sFatalMsg = msg;
    sFatalValue = value;
    __builtin_longjmp(sFatalJump, 1);
}
unsigned int kelo_to_vaddr(void* p) { kelo_fatal("kelo_to_vaddr outside the window", (unsigned int)(__UINTPTR_TYPE__)p); }
/* As the host: an address outside every region with the top bit clear (a file offset, an image index)
 * stays the same value. */
void* kelo_to_host(unsigned int a) {
    if (a & 0x80000000u) kelo_fatal("kelo_to_host outside the window", a);
    return (void*)(__UINTPTR_TYPE__)a;
}
void kelo_log(const char* msg, unsigned int value) { (void)msg, (void)value; }
void* memcpy(void* dst, const void* src, size_t n) {
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

/* The game's records and registrations come from the demo (records.c); its HUD has nothing here. */
void demo_scene_register(void) {}

/* ---- Checks ------------------------------------------------------------------------------------- */
static int sFailed;
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            sFailed++;                                                   \
        }                                                                \
    } while (0)
static int near3(float v, float want) { return v > want - 0.0005f && v < want + 0.0005f; }
#define TAG(a, b, c, d) ((u32)(u8)(a) << 24 | (u32)(u8)(b) << 16 | (u32)(u8)(c) << 8 | (u32)(u8)(d))

static Gfx sList[64];
static void list_reset(void) {
    u32 i;
    for (i = 0; i < 64; i++) sList[i].w0 = sList[i].w1 = 0;
    gGameDisplayListHead = sList;
}
static int list_count(void) { return (int)(gGameDisplayListHead - sList); }

static GameChannel channel(int x0, int x1, int y0, int y1, u16 flags, u16 env) {
    GameChannel c = {flags, env, (s16)x0, (s16)x1, (s16)y0, (s16)y1, 0, 0, {0, 0, 0}};
    return c;
}

static void check_scales(void) {
    GameChannel c;
    kelo_widescreen_aspect = 16.0f / 9.0f;
    c = channel(0, 320, 18, 232, GAME_CHANNEL_TERRAIN, GAME_CHANNEL_NO_ENV);
    CHECK(near3(kelo_widescreen_xscale(&c), 1.360f));
    c = channel(10, 310, 18, 232, 0, 3);
    CHECK(near3(kelo_widescreen_xscale(&c), 1.451f));
    c = channel(0, 320, 18, 232, 0, GAME_CHANNEL_NO_ENV); /* a 2D menu: no world */
    CHECK(kelo_widescreen_xscale(&c) == 1.0f);
    list_reset();
    kelo_widescreen_tag(&c, 1);
    CHECK(list_count() == 0);

    kelo_widescreen_aspect = 0;
    kelo_fill_screen = 1;
    c = channel(0, 320, 18, 232, GAME_CHANNEL_TERRAIN, GAME_CHANNEL_NO_ENV);
    CHECK(near3(kelo_fill_yscale(&c), 1.138f));
    CHECK(near3(kelo_widescreen_xscale(&c), 240.0f * 4 / 3 / 320 * 1.02f));
    kelo_fill_frame = 0;
    list_reset();
    kelo_widescreen_tag(&c, 1);
    CHECK(list_count() == 1 && sList[0].w0 == 0xC0000000u && sList[0].w1 == TAG('H', 'V', 'W', '1'));
    CHECK(kelo_fill_frame == 1);
    kelo_fill_screen = 0;
    CHECK(kelo_fill_yscale(&c) == 1.0f);
    list_reset();
    kelo_widescreen_tag(&c, 1); /* 4:3, no fill: nothing to widen */
    CHECK(list_count() == 0);
}

static void check_anchors(void) {
    static const struct {
        int x, y;
        char h, v;
    } cases[] = {{27, 30, 'L', 'B'}, {215, 200, 'R', 'T'}, {160, 120, 'C', 'M'}, {79, 99, 'L', 'B'},
                 {80, 100, 'C', 'M'}, {199, 159, 'C', 'M'}, {200, 160, 'R', 'T'}};
    unsigned int i;
    kelo_widescreen_aspect = 16.0f / 9.0f;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        list_reset();
        kelo_hud_anchor_xy(cases[i].x, cases[i].y);
        CHECK(list_count() == 2);
        CHECK(sList[0].w1 == TAG('H', 'V', 'A', cases[i].h) && sList[1].w1 == TAG('H', 'V', 'V', cases[i].v));
        CHECK(kelo_hud_anchor == cases[i].h && kelo_hud_vanchor == cases[i].v);
    }
    /* 4:3, one player, no fill: no anchor markers, but the HUD bracket and elements stay. */
    kelo_widescreen_aspect = 0;
    list_reset();
    kelo_hud_anchor_xy(27, 30);
    kelo_hud_tag(1);
    kelo_hud_element(6);
    kelo_hud_element(6);
    kelo_hud_tag(0);
    CHECK(list_count() == 3);
    CHECK(sList[0].w1 == TAG('H', 'V', 'H', '1') && sList[1].w1 == TAG('H', 'V', 'E', 6) &&
          sList[2].w1 == TAG('H', 'V', 'H', '0'));
    kelo_hud_element(0);
}

static void check_split(void) {
    GameChannel c = channel(0, 160, 18, 232, GAME_CHANNEL_TERRAIN, GAME_CHANNEL_NO_ENV);
    kelo_widescreen_aspect = 16.0f / 9.0f;
    kelo_level_players = kelo_players = 2;
    kelo_split_lr = 1;
    list_reset();
    kelo_widescreen_tag(&c, 1);
    kelo_widescreen_tag(&c, 0);
    CHECK(list_count() == 5);
    CHECK(sList[0].w1 == TAG('H', 'V', 'W', '1'));
    CHECK(sList[1].w1 == TAG('H', 'V', 'S', 'X') && sList[1].w0 == (0xC0000000u | 0 << 12 | 160));
    CHECK(sList[2].w1 == TAG('H', 'V', 'S', 'Y') && sList[2].w0 == (0xC0000000u | 8 << 12 | 222));
    CHECK(sList[3].w1 == TAG('H', 'V', 'S', '0') && sList[3].w0 == 0xC0000000u);
    CHECK(sList[4].w1 == TAG('H', 'V', 'W', '0'));
    /* The HUD's view is the current player's channel. */
    gGameChannels[1] = channel(160, 320, 18, 232, GAME_CHANNEL_TERRAIN, GAME_CHANNEL_NO_ENV);
    kelo_player_cur = 1;
    list_reset();
    kelo_hud_split_tag(1);
    CHECK(list_count() == 2 && sList[0].w0 == (0xC0000000u | 160 << 12 | 320) && sList[1].w0 == (0xC0000000u | 8 << 12 | 222));
    kelo_player_cur = 0;
    kelo_level_players = kelo_players = 1;
    list_reset();
    kelo_hud_split_tag(1);
    CHECK(list_count() == 0);
    kelo_split_lr = 0;
}

static void check_tag_queue(void) {
    unsigned int a, b;
    kelo_widescreen_aspect = 16.0f / 9.0f;
    kelo_hud_set_anchor2('L', 'T');
    kelo_hud_element(2);
    a = kelo_hud_tags_pack();
    CHECK(a == ('L' | 'T' << 8 | 2 << 16));
    kelo_hud_set_anchor2('R', 'B');
    kelo_hud_element(6);
    b = kelo_hud_tags_pack();
    list_reset();
    kelo_hud_tags_emit(a, 0, 1); /* first: anchors, and the element differs from the current one */
    kelo_hud_tags_emit(a, a, 0); /* same tags: nothing */
    kelo_hud_tags_restore(a);    /* back to R, B and element 6 */
    CHECK(list_count() == 6);
    CHECK(sList[0].w1 == TAG('H', 'V', 'A', 'L') && sList[2].w1 == TAG('H', 'V', 'E', 2));
    CHECK(sList[3].w1 == TAG('H', 'V', 'A', 'R') && sList[4].w1 == TAG('H', 'V', 'V', 'B') &&
          sList[5].w1 == TAG('H', 'V', 'E', 6));
    list_reset();
    kelo_hud_tags_emit(b, 0, 1);
    kelo_hud_tags_restore(b);
    CHECK(list_count() == 2); /* the element already current, nothing to restore */
    kelo_hud_element(0);
    kelo_widescreen_aspect = 0;
}

static void check_arena(void) {
    u8* p;
    u32 i, zero = 1;
    for (i = 0; i < 0x100; i++) sRdram[0x2000A0 + i] = 0xAA;
    p = kelo_arena_alloc(0x100, 16);
    CHECK(p == &sRdram[0x2000A0]);
    for (i = 0; i < 0x100; i++) zero &= p[i] == 0;
    CHECK(zero);
    CHECK(kelo_arena_alloc(4, 64) == &sRdram[0x2001C0]);
    sFatalMsg = 0;
    if (__builtin_setjmp(sFatalJump) == 0) kelo_arena_alloc(0x180000, 16);
    CHECK(sFatalMsg && strcmp((const char*)sFatalMsg, "kelo_arena_alloc: native arena full") == 0 && sFatalValue == 0x180000);
}

static void check_text(void) {
    short out[8];
    static GameFont font = {"0123456789?!"};
    static GameGfxTable table;
    CHECK(kelo_text_encode_style("Free flight", out, 8, 1) == 6);
    CHECK(out[0] == 0x0F + 0x60 && out[1] == 0x24 + 17 + 0x60 && out[4] == 0x42 && out[6] == 0xFFE && out[7] == -1);
    CHECK(kelo_text_encode("a?", out, 1) == 0);
    CHECK(kelo_text_encode("9?", out, 8) == 2 && out[0] == 9 && out[1] == 0x42 && out[2] == 0xFFE);
    table.fonts[GAME_TEXT_FONT] = &font;
    gGameGfxTable = &table;
    CHECK(kelo_text_encode("?!#", out, 8) == 3 && out[0] == 10 && out[1] == 11 && out[2] == 0x42);
    gGameGfxTable = 0;
}

/* A bank file: one bank of three instruments (0, A, A), A with two sounds on one envelope. */
static u8 sCtl[0x200];
static void put16(u32 at, u32 v) { sCtl[at] = (u8)(v >> 8), sCtl[at + 1] = (u8)v; }
static void put32(u32 at, u32 v) { put16(at, v >> 16), put16(at + 2, v); }
static void check_bank(void) {
    static u8 table[16];
    static ALBankFile* f;
    ALBank* b;
    put16(0, AL_BANK_VERSION), put16(2, 1), put32(4, 0x10);
    put16(0x10, 3), put32(0x14, 22050), put32(0x18, 0), put32(0x1C, 0), put32(0x20, 0x40), put32(0x24, 0x40);
    sCtl[0x40] = 100, put16(0x4C, 2), put16(0x4E, 2), put32(0x50, 0x60), put32(0x54, 0x80);
    put32(0x60, 0xA0), put32(0x64, 0xC0), put32(0x68, 0xD0), sCtl[0x6C] = 64;
    put32(0x80, 0xA0), put32(0x84, 0xC0), put32(0x88, 0xD0), sCtl[0x8D] = 90;
    put32(0xA0, 1000), put32(0xA4, 2000), sCtl[0xAC] = 127;
    sCtl[0xC3] = 127, sCtl[0xC5] = 0xFE;
    put32(0xD0, 0x300), put32(0xD4, 0x400), sCtl[0xD8] = AL_ADPCM_WAVE, put32(0xDC, 0), put32(0xE0, 0xF0);
    put32(0xF0, 2), put32(0xF4, 1), put16(0xF8, 0xFFFF);
    sFatalMsg = 0;
    if (__builtin_setjmp(sFatalJump) == 0) {
        f = kelo_alBnkfLoad(sCtl, 0x130, table);
        b = f->bankArray[0];
        CHECK(f->revision == AL_BANK_VERSION && f->bankCount == 1 && b->instCount == 3 && b->sampleRate == 22050);
        CHECK(b->percussion == 0 && b->flags == 1);
        CHECK(b->instArray[0]->soundCount == 0);
        CHECK(b->instArray[1] == b->instArray[2] && b->instArray[1]->volume == 100 && b->instArray[1]->bendRange == 2);
        CHECK(b->instArray[1]->soundArray[0] != b->instArray[1]->soundArray[1]);
        CHECK(b->instArray[1]->soundArray[0]->envelope == b->instArray[1]->soundArray[1]->envelope);
        CHECK(b->instArray[1]->soundArray[0]->envelope->attackTime == 1000);
        CHECK(b->instArray[1]->soundArray[0]->keyMap->detune == -2);
        CHECK(b->instArray[1]->soundArray[1]->sampleVolume == 90);
        CHECK(b->instArray[1]->soundArray[0]->wavetable->base == table + 0x300);
        CHECK(b->instArray[1]->soundArray[0]->wavetable->waveInfo.adpcmWave.loop == 0);
        CHECK(b->instArray[1]->soundArray[0]->wavetable->waveInfo.adpcmWave.book->book[0] == -1);
    }
    CHECK(sFatalMsg == 0);
    /* A second bank file with an empty slot shares the same empty instrument. */
    if (__builtin_setjmp(sFatalJump) == 0) {
        ALInstrument* empty = kelo_alBnkfLoad(sCtl, 0x130, table)->bankArray[0]->instArray[0];
        CHECK(empty == f->bankArray[0]->instArray[0]);
    }
    put32(0x24, 0x1000); /* an instrument past the end */
    sFatalMsg = 0;
    if (__builtin_setjmp(sFatalJump) == 0) kelo_alBnkfLoad(sCtl, 0x130, table);
    CHECK(sFatalMsg && strcmp((const char*)sFatalMsg, "kelo_audio_load: ctl read out of range") == 0 && sFatalValue == 0x100E);
    put16(0, 0x4232);
    sFatalMsg = 0;
    if (__builtin_setjmp(sFatalJump) == 0) kelo_alBnkfLoad(sCtl, 0x130, table);
    CHECK(sFatalMsg && strcmp((const char*)sFatalMsg, "kelo_audio_load: bad bank revision") == 0 && sFatalValue == 0x4232);
}

/* The fatal a call ends in: its message (NULL when it returned) and value. */
#define EXPECT_FATAL(call, msg, value)                                                                  \
    do {                                                                                                \
        sFatalMsg = 0;                                                                                  \
        if (__builtin_setjmp(sFatalJump) == 0) call;                                                    \
        CHECK(sFatalMsg && strcmp((const char*)sFatalMsg, msg) == 0);                                   \
        if ((value) != ~0u) CHECK(sFatalValue == (value));                                              \
    } while (0)

/* The per-player switch: registration copies the live bytes into both slots, a switch swaps them
 * with the new player's slot, peek finds another player's copy. */
static void check_players(void) {
    static u8 a[16], b[6], c[8], many[200];
    u32 i, same = 1;
    int first = kelo_region_count();
    for (i = 0; i < 16; i++) a[i] = (u8)i;
    for (i = 0; i < 6; i++) b[i] = (u8)(0xB0 + i);
    kelo_players = 2;
    KELO_REG(a);
    KELO_REG(b);
    a[0] = 0x55;
    KELO_REG(a); /* a second registration is ignored and keeps the first bytes */
    CHECK(kelo_region_count() == first + 2);
    a[0] = 0x77, b[5] = 0x99; /* player 0 plays on */
    kelo_player_switch(1);
    CHECK(kelo_player_cur == 1 && a[0] == 0 && a[15] == 15 && b[5] == 0xB5);
    CHECK(((u8*)kelo_player_peek(0, a))[0] == 0x77 && ((u8*)kelo_player_peek(0, b))[5] == 0x99);
    CHECK(kelo_player_peek(1, a) == a && kelo_player_peek(2, a) == 0 && kelo_player_peek(-1, a) == 0);
    CHECK(kelo_player_peek(0, c) == 0 && kelo_player_peek(0, a + 1) == 0);
    a[1] = 0x11;
    kelo_player_switch(1); /* the current player: nothing is copied */
    CHECK(a[1] == 0x11 && ((u8*)kelo_player_peek(0, a))[1] == 1);
    kelo_player_switch(0);
    CHECK(kelo_player_cur == 0 && a[0] == 0x77 && a[1] == 1 && b[5] == 0x99);
    CHECK(((u8*)kelo_player_peek(1, a))[1] == 0x11);
    EXPECT_FATAL(kelo_player_switch(2), "kelo_player_switch: bad player", 2u);
    EXPECT_FATAL(kelo_player_switch(-1), "kelo_player_switch: bad player", ~0u);
    kelo_players_sync();
    for (i = 0; i < 16; i++) same &= ((u8*)kelo_player_peek(1, a))[i] == a[i];
    CHECK(same);
    a[2] = 0x22;
    kelo_players_sync_regions(first + 1, 1000); /* only b, the end lowered to the count */
    CHECK(((u8*)kelo_player_peek(1, a))[2] == 2);

    /* The slot arena: a size that would wrap 32 bits is refused like any size that does not fit. */
    EXPECT_FATAL(kelo_player_register(c, 0xFFFFFFF0u), "kelo_player_register: slot arena full", ~0u);
    EXPECT_FATAL(kelo_player_register(c, 0x14000u), "kelo_player_register: slot arena full", 0x14000u + 24);
    CHECK(kelo_region_count() == first + 2);
    KELO_REG(c);
    CHECK(kelo_region_count() == first + 3);
    for (i = 0; kelo_region_count() < 192; i++) kelo_player_register(&many[i], 0);
    EXPECT_FATAL(kelo_player_register(&many[199], 1), "kelo_player_register: too many regions", 192u);
    kelo_players = 1;
}

/* The sequence-file header into the game's audio heap: offsets stay file-relative. */
static void check_seq_file(void) {
    static u8 file[0x40], heapBytes[0x11000] __attribute__((aligned(16)));
    static ALHeap heap;
    ALSeqFile* f = 0;
    heap.base = heap.cur = heapBytes, heap.len = sizeof heapBytes, heap.count = 0;
    file[0] = 0x53, file[1] = 0x31, file[2] = 0, file[3] = 2;
    file[4] = 0, file[5] = 0, file[6] = 0, file[7] = 0x20, file[11] = 0x80;        /* 0x20, 0x80 bytes */
    file[12] = 0, file[13] = 0, file[14] = 0x01, file[15] = 0xA0, file[18] = 0x01; /* 0x1A0, 0x100 */
    sFatalMsg = 0;
    if (__builtin_setjmp(sFatalJump) == 0) f = kelo_alSeqFileLoad(file, &heap);
    CHECK(sFatalMsg == 0 && f && (u8*)f >= heapBytes && (u8*)f < heapBytes + sizeof heapBytes);
    if (f) {
        CHECK(f->revision == 0x5331 && f->seqCount == 2);
        CHECK((__UINTPTR_TYPE__)f->seqArray[0].offset == 0x20 && f->seqArray[0].len == 0x80);
        CHECK((__UINTPTR_TYPE__)f->seqArray[1].offset == 0x1A0 && f->seqArray[1].len == 0x100);
    }
    heap.len = 8;
    heap.cur = heap.base;
    EXPECT_FATAL(kelo_alSeqFileLoad(file, &heap), "kelo_audio_load: audio heap full (seq file)", 2u);
    heap.len = sizeof heapBytes;
    file[2] = 0x10, file[3] = 0x00; /* 0x1000 entries: 0x8004 table bytes */
    heap.cur = heap.base;
    EXPECT_FATAL(kelo_alSeqFileLoad(file, &heap), "kelo_audio_load: seq table too big", 0x8004u);
}

/* Big-endian 16-byte bitmap records into host records; buf keeps its value (an image index). */
static void check_bitmaps(void) {
    static const u8 in[32] = {0x01, 0x02, 0x00, 0x10, 0xFF, 0xFE, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07,
                              0x00, 0x20, 0x80, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x01, 0x23, 0x45, 0x00, 0x08, 0x00, 0x04};
    GameBitmap out[3];
    out[2].width = 0x5A5A;
    kelo_load_bitmaps(out, (void*)in, 2);
    CHECK(out[0].width == 0x0102 && out[0].width_img == 0x10 && out[0].s == -2 && out[0].t == 3);
    CHECK((__UINTPTR_TYPE__)out[0].buf == 7 && out[0].actualHeight == 0x20 && out[0].LUToffset == -32768);
    CHECK(out[1].width == 8 && out[1].width_img == 8 && (__UINTPTR_TYPE__)out[1].buf == 0x12345);
    CHECK(out[1].actualHeight == 8 && out[1].LUToffset == 4);
    CHECK(out[2].width == 0x5A5A); /* count records, no more */
}

/* The far plane of infinite view distance: the farthest corner of the terrain's box plus its margin
 * and 1000, never nearer than the game's own far plane. */
static void check_far_plane(void) {
    static GameTerrain terrain = {{-100, 0, -50}, {300, 20, 50}, 5};
    GameChannel c = channel(0, 320, 18, 232, GAME_CHANNEL_TERRAIN, GAME_CHANNEL_NO_ENV);
    const float want = 1309.3019f; /* sqrt(300^2 + 10^2 + 50^2) + 5 + 1000 */
    c.camPos[0] = 0, c.camPos[1] = 10, c.camPos[2] = 0;
    gGameTerrains[0] = &terrain;
    gGameTerrainCount = 1;
    kelo_infinite_view_distance = 0;
    CHECK(kelo_visibility_far(&c, 500) == 500);
    kelo_infinite_view_distance = 1;
    CHECK(kelo_visibility_far(&c, 500) > want - 0.01f && kelo_visibility_far(&c, 500) < want + 0.01f);
    CHECK(kelo_visibility_far(&c, 2000) == 2000);
    c.terrain = 1; /* past the level's terrain count */
    CHECK(kelo_visibility_far(&c, 500) == 500);
    c.terrain = 0;
    c.flags = 0; /* draws no terrain */
    CHECK(kelo_visibility_far(&c, 500) == 500);
    c.flags = GAME_CHANNEL_TERRAIN;
    gGameTerrains[0] = 0;
    CHECK(kelo_visibility_far(&c, 500) == 500);
    kelo_infinite_view_distance = 0;
    gGameTerrainCount = 0;
}

int kelo_libc_checked(void);

int main(void) {
    kelo_vmap.host = (__UINTPTR_TYPE__)sRdram;
    kelo_vmap.size = RDRAM_BYTES;
    kelo_vmap.vbase = 0x80000000u;
    check_scales();
    check_anchors();
    check_split();
    check_tag_queue();
    check_arena();
    check_text();
    check_bank();
    check_players();
    check_seq_file();
    check_bitmaps();
    check_far_plane();
    CHECK(kelo_libc_checked() == 8);
    if (sFailed) printf("%d checks failed\n", sFailed);
    return sFailed != 0;
}
