/* Marker words in the game's display lists: which draws are the widened world view, which belong to
 * the flight HUD, which HUD element and anchor a draw has, and which split-screen view it is in. A
 * marker is a G_NOOP command whose second word holds four ASCII bytes, the first letter on top. */
#include "game_records.h"

/* Decides from a channel's flags and view rectangle whether it shows the world at full width or in
   a side-by-side split, works out how far to scale a full-width view, and writes markers around
   its draws at the display list head. The HUD functions keep the current anchors and element in
   globals and emit markers when these are set. Text drawn later from a queue carries those tags
   packed in one word; its markers are emitted per message and the live tags are then restored. */
#define SCREEN_WIDTH 320
#define SCREEN_HEIGHT 240
#define MARKER_OP 0xC0u /* G_NOOP */

#define MARK(a, b, c, d) \
    (((unsigned int)(a) << 24) | ((unsigned int)(b) << 16) | ((unsigned int)(c) << 8) | (unsigned int)(d))

float kelo_widescreen_aspect = 0.0f;
int kelo_fill_screen = 0;
int kelo_fill_frame = 0;
int kelo_hud_anchor = 'C';
int kelo_hud_vanchor = 'M';
int kelo_hud_elem = 0;

/* Takes one command from the shared display list head. The payload is masked to 24 bits so that it
   cannot change the opcode in the top byte. */
static void emit(unsigned int low24, unsigned int w1) {
    Gfx* g = gGameDisplayListHead++;
    g->w0 = MARKER_OP << 24 | (low24 & 0xFFFFFFu);
    g->w1 = w1;
}

static int draws_world(const GameChannel* c) {
    return (c->flags & GAME_CHANNEL_TERRAIN) != 0 || c->envId != GAME_CHANNEL_NO_ENV;
}
static int full_width(const GameChannel* c) { return c->viewX0 <= 16 && c->viewX1 >= SCREEN_WIDTH - 16; }
static int is_world_view(const GameChannel* c) { return draws_world(c) && full_width(c); }
static int is_fill_view(const GameChannel* c) {
    return kelo_fill_screen && is_world_view(c) && c->viewY0 <= 20 && c->viewY1 >= 220;
}
static int is_split_world_view(const GameChannel* c) {
    return kelo_level_players > 1 && kelo_split_lr && kelo_split_out_aspect() > 0 && draws_world(c) && !full_width(c);
}

float kelo_widescreen_xscale(void* chan) {
    const GameChannel* c = chan;
    float aspect = kelo_widescreen_aspect, k;
    if (aspect <= 0) {
        if (!is_fill_view(c)) return 1.0f;
        aspect = 4.0f / 3.0f;
    }
    if (c->viewX0 > 16 || c->viewX1 < SCREEN_WIDTH - 16 || c->viewX1 <= c->viewX0 || !draws_world(c)) return 1.0f;
    /* A 320-column view at 16:9 gives 426.7 / 320 * 1.02 = 1.36. The factor 1.02 takes the view 2
       percent past the exact ratio. */
    k = 240.0f * aspect / (float)(c->viewX1 - c->viewX0) * 1.02f;
    return k > 1.0f ? k : 1.0f;
}

float kelo_fill_yscale(void* chan) {
    const GameChannel* c = chan;
    int g0, g1, half, centre, hi;
    float k;
    if (!is_fill_view(c)) return 1.0f;
    g0 = c->viewY0 - 5 < 0 ? 0 : c->viewY0 - 5;
    g1 = c->viewY1 + 5 > 239 ? 239 : c->viewY1 + 5;
    /* The rectangle, grown by 5 rows each way, is scaled until it reaches the screen edge farther
       from its centre. View rows 20 to 235 give g0 = 15, g1 = 239, half = 112, centre = 113, hi =
       127 and k = 1.16. A fill view spans at least 200 rows, so half is never 0. */
    half = (g1 - g0) / 2;
    centre = 240 - g0 - half;
    hi = centre > 240 - centre ? centre : 240 - centre;
    k = (float)hi / (float)half * 1.02f;
    return k > 1.0f ? k : 1.0f;
}

float kelo_split_out_aspect(void) {
    if (kelo_widescreen_aspect > 0) return kelo_widescreen_aspect;
    if (kelo_fill_screen) return 4.0f / 3.0f;
    return 0.0f;
}

/* The view rectangle: columns as they are, rows turned top-down on the 240-row screen. */
static void emit_split_rect(const GameChannel* c) {
    emit((unsigned int)(c->viewX0 & 0xFFF) << 12 | (unsigned int)(c->viewX1 & 0xFFF), MARK('H', 'V', 'S', 'X'));
    /* Flipping swaps the ends: rows 120 to 230 from the bottom become 10 to 120 from the top. */
    emit((unsigned int)((SCREEN_HEIGHT - c->viewY1) & 0xFFF) << 12 | (unsigned int)((SCREEN_HEIGHT - c->viewY0) & 0xFFF),
         MARK('H', 'V', 'S', 'Y'));
}
static void emit_split_off(void) { emit(0, MARK('H', 'V', 'S', '0')); }

void kelo_widescreen_tag(void* chan, int on) {
    const GameChannel* c = chan;
    if (is_split_world_view(c)) {
        /* The rectangle markers sit inside the world-view pair: written after it opens, withdrawn
           before it closes. */
        if (!on) emit_split_off();
        emit(0, on ? MARK('H', 'V', 'W', '1') : MARK('H', 'V', 'W', '0'));
        if (on) emit_split_rect(c);
        return;
    }
    /* Both calls repeat this test, so the settings and the channel must not change between on and
       off, or a marker loses its partner. */
    if (kelo_widescreen_xscale(chan) <= 1.0f && !is_fill_view(c)) return;
    if (on && is_fill_view(c)) kelo_fill_frame = 1;
    emit(0, on ? MARK('H', 'V', 'W', '1') : MARK('H', 'V', 'W', '0'));
}

void kelo_hud_emit_anchor(int anchor) {
    if (kelo_widescreen_aspect <= 0 && kelo_level_players <= 1) return;
    emit(0, MARK('H', 'V', 'A', anchor & 0xFF));
}

void kelo_hud_emit_vanchor(int anchor) {
    if (kelo_widescreen_aspect <= 0 && !kelo_fill_screen && kelo_level_players <= 1) return;
    emit(0, MARK('H', 'V', 'V', anchor & 0xFF));
}

void kelo_hud_set_anchor(int anchor) {
    kelo_hud_anchor = anchor;
    kelo_hud_vanchor = 'M';
    kelo_hud_emit_anchor(anchor);
    kelo_hud_emit_vanchor('M');
}

void kelo_hud_set_anchor2(int anchor, int vanchor) {
    kelo_hud_anchor = anchor;
    kelo_hud_vanchor = vanchor;
    kelo_hud_emit_anchor(anchor);
    kelo_hud_emit_vanchor(vanchor);
}

/* x from the left, y bottom-up: the console position of a HUD element. */
void kelo_hud_anchor_xy(int x, int y) {
    /* x = 79 is left, 80 to 199 centre, 200 right; y = 99 is bottom, 100 to 159 middle, 160 top. */
    const int h = x < 80 ? 'L' : x >= 200 ? 'R' : 'C';
    const int v = y >= 160 ? 'T' : y < 100 ? 'B' : 'M';
    kelo_hud_set_anchor2(h, v);
}

void kelo_hud_tag(int on) { emit(0, on ? MARK('H', 'V', 'H', '1') : MARK('H', 'V', 'H', '0')); }

void kelo_hud_emit_element(int id) { emit(0, MARK('H', 'V', 'E', id & 0xFF)); }

void kelo_hud_element(int id) {
    if (id == kelo_hud_elem) return;
    kelo_hud_elem = id;
    kelo_hud_emit_element(id);
}

void kelo_hud_split_tag(int on) {
    if (kelo_level_players <= 1) return;
    if (!on) emit_split_off();
    else emit_split_rect(&gGameChannels[kelo_player_cur]);
}

/* The font queue: each queued message keeps the tags current when it was printed. */
unsigned int kelo_hud_tags_pack(void) {
    return (unsigned int)(kelo_hud_anchor & 0xFF) | (unsigned int)(kelo_hud_vanchor & 0xFF) << 8 |
           (unsigned int)(kelo_hud_elem & 0xFF) << 16;
}

void kelo_hud_tags_emit(unsigned int tags, unsigned int prev, int first) {
    const int elem = (int)(tags >> 16 & 0xFF);
    if (first || (tags & 0xFFFF) != (prev & 0xFFFF)) {
        kelo_hud_emit_anchor((int)(tags & 0xFF));
        kelo_hud_emit_vanchor((int)(tags >> 8 & 0xFF));
    }
    /* The first message has no predecessor, so its element is compared with the live one and prev
       is ignored. */
    if (first ? elem != kelo_hud_elem : elem != (int)(prev >> 16 & 0xFF)) kelo_hud_emit_element(elem);
}

/* last holds the tags of the final message drawn; live tags are sent again only where they differ
   from it. */
void kelo_hud_tags_restore(unsigned int last) {
    const unsigned int now = kelo_hud_tags_pack();
    if ((last & 0xFFFF) != (now & 0xFFFF)) {
        kelo_hud_emit_anchor(kelo_hud_anchor);
        kelo_hud_emit_vanchor(kelo_hud_vanchor);
    }
    if ((last >> 16 & 0xFF) != (now >> 16)) kelo_hud_emit_element(kelo_hud_elem);
}
