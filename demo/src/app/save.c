/* The demo game's EEPROM save (the record's layout is in save.h). */
#include <ultra64.h>
#include <string.h>

#include "kelo_host.h"
#include "save.h"

static DemoSave sSave;
static OSMesgQueue* sQueue;
static s32 sPresent;
static u8 sBlock[DEMO_SAVE_BYTES] __attribute__((aligned(8)));

static u16 checksum(const u8* b) {
    u32 sum = 0, i;
    for (i = 0; i < 14; i++) sum += b[i];
    return (u16)sum;
}

static u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }

static void put16(u8* p, u16 v) {
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}

static s32 decode(const u8* b, DemoSave* out) {
    if (b[0] != 'Z' || b[1] != 'D' || b[2] != 'S' || b[3] != 'V') return 0;
    if (b[4] != DEMO_SAVE_VERSION || be16(b + 14) != checksum(b)) return 0;
    out->best = b[5];
    out->boots = be16(b + 6);
    out->buttons = be16(b + 8);
    return 1;
}

static void write_record(void) {
    if (!sPresent) return;
    memset(sBlock, 0, sizeof(sBlock));
    sBlock[0] = 'Z';
    sBlock[1] = 'D';
    sBlock[2] = 'S';
    sBlock[3] = 'V';
    sBlock[4] = DEMO_SAVE_VERSION;
    sBlock[5] = sSave.best;
    put16(sBlock + 6, sSave.boots);
    put16(sBlock + 8, sSave.buttons);
    put16(sBlock + 14, checksum(sBlock));
    if (osEepromLongWrite(sQueue, 0, sBlock, DEMO_SAVE_BYTES) != 0) kelo_log("demo: save failed", 0);
}

void demo_save_boot(OSMesgQueue* mq) {
    sQueue = mq;
    sPresent = osEepromProbe(mq) != 0;
    if (!sPresent) {
        kelo_log("demo: no EEPROM, not saving", 0);
        return;
    }
    if (osEepromLongRead(mq, 0, sBlock, DEMO_SAVE_BYTES) != 0 || !decode(sBlock, &sSave)) {
        memset(&sSave, 0, sizeof(sSave));
        kelo_log("demo: fresh save", 0);
    }
    if (sSave.boots != 0xFFFF) sSave.boots++;
    kelo_log("demo: boots", sSave.boots);
    write_record();
}

void demo_save_note_buttons(u16 held) {
    const u16 buttons = sSave.buttons | held;
    const u8 count = (u8)__builtin_popcount(held);
    if (buttons == sSave.buttons && count <= sSave.best) return;
    sSave.buttons = buttons;
    if (count > sSave.best) sSave.best = count;
    write_record();
}

const DemoSave* demo_save_state(void) { return &sSave; }
