/* ASCII into the game's glyph strings: signed 16-bit indices into its text font, ended by the end
 * of line and the end of string. */
#include "game_records.h"

#define GLYPH_SPACE 0x42
#define GLYPH_EOL 0xFFE
#define GLYPH_END (-1)
#define BOLD_OFFSET 0x60

static int glyph(char ch, int bold) {
    const GameFont* font;
    int i;
    if (ch >= '0' && ch <= '9') return ch - '0' + (bold ? BOLD_OFFSET : 0);
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 0x0A + (bold ? BOLD_OFFSET : 0);
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 0x24 + (bold ? BOLD_OFFSET : 0);
    if (ch == ' ' || gGameGfxTable == NULL) return GLYPH_SPACE;
    font = gGameGfxTable->fonts[GAME_TEXT_FONT];
    if (font == NULL || font->chars == NULL) return GLYPH_SPACE;
    for (i = 0; font->chars[i] != '\0' && i < BOLD_OFFSET; i++) {
        if (font->chars[i] == ch) return i;
    }
    return GLYPH_SPACE;
}

int kelo_text_encode_style(const char* ascii, short* out, int max, int bold) {
    int n = 0;
    if (max < 2) return 0;
    while (ascii[n] != '\0' && n < max - 2) {
        out[n] = (short)glyph(ascii[n], bold);
        n++;
    }
    out[n] = GLYPH_EOL;
    out[n + 1] = GLYPH_END;
    return n;
}

int kelo_text_encode(const char* ascii, short* out, int max) { return kelo_text_encode_style(ascii, out, max, 0); }
