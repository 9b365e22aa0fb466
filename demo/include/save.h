/* The demo game's EEPROM save (save.c). */
#ifndef DEMO_SAVE_H
#define DEMO_SAVE_H

#include <ultra64.h>

/* The EEPROM holds two save files of 256 bytes, file 1 at byte 0 and file 2 at byte 256:
 *   0-1     "HV" a save file, "hv" an empty one
 *   2-51    57 test results of 7 bits each, a bit stream from bit 16 of the file (bit p is bit p % 8
 *           of byte p / 8); result i is bits 16 + 7i .. 22 + 7i. 0 means not played, 1-99 a result
 *           without a gold medal, 100 and up a gold medal.
 *   52-255  the game's own record, file 1 only (below), then zeros
 *   255     the sum of bytes 0-254, modulo 256
 * The record, every value big-endian:
 *   52  "ZDSV"          magic
 *   56  u8  version     DEMO_SAVE_VERSION
 *   57  u8  best        the most buttons ever held at once
 *   58  u16 boots       how many times the game has started with this save
 *   60  u16 buttons     every button ever pressed (controller button bits)
 * A file 1 that is not a save file is replaced by a fresh one; one whose record has a wrong magic or
 * version keeps its results under a fresh record. A file 2 that is not a save file becomes an empty
 * one. Play never changes the results: they come from the save as it was found. */
#define DEMO_SAVE_FILE_BYTES 256
#define DEMO_SAVE_BYTES (2 * DEMO_SAVE_FILE_BYTES)
#define DEMO_SAVE_VERSION 2
#define DEMO_SAVE_RESULTS 57
#define DEMO_SAVE_RECORD 52

typedef struct {
    u8 best;
    u16 boots;
    u16 buttons;
    u8 results[DEMO_SAVE_RESULTS];
} DemoSave;

/* Probes the EEPROM, reads both files, counts this boot and writes them back. Without an EEPROM the
 * game plays without saving. mq is the queue of the SI event. */
void demo_save_boot(OSMesgQueue* mq);
/* Records the buttons held this frame; writes file 1 when the set of buttons ever pressed or the best
 * grows (a few times a run, never every frame). */
void demo_save_note_buttons(u16 held);
/* The save as it stands. */
const DemoSave* demo_save_state(void);

#endif
