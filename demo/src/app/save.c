/* The demo game's EEPROM save (the layout is in save.h). */
#include <ultra64.h>
#include <string.h>

#include "kelo_host.h"
#include "save.h"

/* Keeps a decoded save, sSave, beside the raw EEPROM image, sFiles. demo_save_boot has to run
   first: it stores the queue and the probe's answer, decodes file 1, repairs what is not valid and
   writes both files back. After that, demo_save_note_buttons updates sSave and rewrites file 1
   alone. Every write re-encodes the record from sSave but leaves the result bits in sFiles
   untouched. */
static DemoSave sSave;
static OSMesgQueue* sQueue;
static s32 sPresent;
static u8 sFiles[DEMO_SAVE_BYTES] __attribute__((aligned(8)));

static u8 file_sum(const u8* f) {
    u32 sum = 0, i;
    for (i = 0; i < DEMO_SAVE_FILE_BYTES - 1; i++) sum += f[i];
    return (u8)sum;
}

static s32 is_save(const u8* f) { return f[0] == 'H' && f[1] == 'V' && f[DEMO_SAVE_FILE_BYTES - 1] == file_sum(f); }
static s32 is_empty(const u8* f) { return f[0] == 'h' && f[1] == 'v'; }

static u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }

static void put16(u8* p, u16 v) {
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}

/* Gathers the bits lowest first, and a result may straddle two bytes: result 1 starts at bit 23,
   so it takes bit 7 of byte 2, then bits 0-5 of byte 3. */
static u8 result(const u8* f, u32 i) {
    u32 j, v = 0;
    for (j = 0; j < 7; j++) {
        const u32 p = 16 + 7 * i + j;
        v |= (u32)((f[p / 8] >> (p % 8)) & 1) << j;
    }
    return (u8)v;
}

/* Reads file 1: its results when it is a save file, and its record when that is valid too. */
static s32 decode(const u8* f, DemoSave* out) {
    const u8* r = f + DEMO_SAVE_RECORD;
    u32 i;
    memset(out, 0, sizeof(*out));
    if (!is_save(f)) return 0;
    for (i = 0; i < DEMO_SAVE_RESULTS; i++) out->results[i] = result(f, i);
    /* The results are already in out here, so a return of 0 can still leave them filled in. */
    if (r[0] != 'Z' || r[1] != 'D' || r[2] != 'S' || r[3] != 'V' || r[4] != DEMO_SAVE_VERSION) return 0;
    out->best = r[5];
    out->boots = be16(r + 6);
    out->buttons = be16(r + 8);
    return 1;
}

/* File 1 with the record as it stands; its results stay as they were read. */
static void encode_file1(void) {
    u8* f = sFiles;
    u8* r = f + DEMO_SAVE_RECORD;
    f[0] = 'H';
    f[1] = 'V';
    /* Stops short of byte 255, the sum, which is computed last because it covers the record. */
    memset(r, 0, DEMO_SAVE_FILE_BYTES - 1 - DEMO_SAVE_RECORD);
    r[0] = 'Z';
    r[1] = 'D';
    r[2] = 'S';
    r[3] = 'V';
    r[4] = DEMO_SAVE_VERSION;
    r[5] = sSave.best;
    put16(r + 6, sSave.boots);
    put16(r + 8, sSave.buttons);
    f[DEMO_SAVE_FILE_BYTES - 1] = file_sum(f);
}

static void write_files(s32 nbytes) {
    if (!sPresent) return;
    encode_file1();
    if (osEepromLongWrite(sQueue, 0, sFiles, nbytes) != 0) kelo_log("demo: save failed", 0);
}

void demo_save_boot(OSMesgQueue* mq) {
    u8* file2 = sFiles + DEMO_SAVE_FILE_BYTES;
    sQueue = mq;
    sPresent = osEepromProbe(mq) != 0;
    if (!sPresent) {
        kelo_log("demo: no EEPROM, not saving", 0);
        return;
    }
    /* A failed read leaves zeros, which match neither file mark, so both files are made anew. */
    if (osEepromLongRead(mq, 0, sFiles, DEMO_SAVE_BYTES) != 0) memset(sFiles, 0, sizeof(sFiles));
    if (!decode(sFiles, &sSave)) {
        /* A save file keeps its results under a fresh record; anything else starts over. */
        if (!is_save(sFiles)) memset(sFiles, 0, DEMO_SAVE_FILE_BYTES);
        kelo_log("demo: fresh save", 0);
    }
    if (!is_save(file2) && !is_empty(file2)) {
        memset(file2, 0, DEMO_SAVE_FILE_BYTES);
        file2[0] = 'h';
        file2[1] = 'v';
        file2[DEMO_SAVE_FILE_BYTES - 1] = file_sum(file2);
    }
    /* Stays at 65535 instead of wrapping to 0. */
    if (sSave.boots != 0xFFFF) sSave.boots++;
    kelo_log("demo: boots", sSave.boots);
    write_files(DEMO_SAVE_BYTES);
}

void demo_save_note_buttons(u16 held) {
    const u16 buttons = sSave.buttons | held;
    const u8 count = (u8)__builtin_popcount(held);
    /* Both values only grow, so holding the same buttons causes no further writes. */
    if (buttons == sSave.buttons && count <= sSave.best) return;
    sSave.buttons = buttons;
    if (count > sSave.best) sSave.best = count;
    write_files(DEMO_SAVE_FILE_BYTES);
}

const DemoSave* demo_save_state(void) { return &sSave; }
