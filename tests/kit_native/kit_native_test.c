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
void* kelo_to_host(unsigned int a) { kelo_fatal("kelo_to_host outside the window", a); }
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
    if (sFailed) printf("%d checks failed\n", sFailed);
    return sFailed != 0;
}
