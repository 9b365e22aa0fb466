/* The demo game's save: one record in the cartridge EEPROM (save.c). */
#ifndef DEMO_SAVE_H
#define DEMO_SAVE_H

#include <ultra64.h>

/* The record fills EEPROM blocks 0 and 1, every value big-endian:
 *   0  "ZDSV"          magic
 *   4  u8  version     DEMO_SAVE_VERSION
 *   5  u8  best        the most buttons ever held at once
 *   6  u16 boots       how many times the game has started with this save
 *   8  u16 buttons     every button ever pressed (controller button bits)
 *  10  4 zero bytes
 *  14  u16 checksum    the sum of bytes 0 to 13
 * A record with a wrong magic, version or checksum is replaced by a fresh one. */
#define DEMO_SAVE_BYTES 16
#define DEMO_SAVE_VERSION 1

typedef struct {
    u8 best;
    u16 boots;
    u16 buttons;
} DemoSave;

/* Probes the EEPROM, reads the record, counts this boot and writes it back. Without an EEPROM the
 * game plays without saving. mq is the queue of the SI event. */
void demo_save_boot(OSMesgQueue* mq);
/* Records the buttons held this frame; writes the record when the set of buttons ever pressed or
 * the best grows (a few times a run, never every frame). */
void demo_save_note_buttons(u16 held);
/* The record as it stands. */
const DemoSave* demo_save_state(void);

#endif
