/* The demo game's boot entry.
 *
 * The boot thread checks the host services the game relies on and reports each result with
 * kelo_log ("[c] demo: ..." under KELO_TRACE_OS); a result that is not the expected one stops the
 * game through kelo_fatal. Then it starts the game's threads (game.c). */
#include <ultra64.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kelo_host.h"
#include "sched_task.h"

/* The boot counter; the host also uses this global to check where the module's data lies. */
s32 D_802B892C;

/* A ROM-layout record: a 32-bit word, two 16-bit values and four bytes, big-endian. */
static const u8 sRomRecord[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4};

/* MIO0 data for "ABABABAB": two literals, then one back-reference of 6 bytes at distance 2. The
 * block is padded to the input length its header gives (literal offset + decompressed size). */
static const u8 sMio0Block[32] = {
    'M', 'I', 'O', '0', 0, 0, 0, 8, 0, 0, 0, 20, 0, 0, 0, 22,
    0xC0, 0, 0, 0, /* layout bits: literal, literal, back-reference */
    0x30, 0x01,    /* length 3 + 3, distance 1 + 1 */
    'A', 'B',
};

/* Inputs the compiler must not fold, so that every call reaches the host. */
static volatile u32 sCopyLength = 12;
static volatile f32 sPowBase = 1.5f;
static volatile f32 sPowExponent = 2.5f;
static volatile f32 sRootOf = 2.0f;
static volatile s32 sNumerator = -7;
static volatile s32 sDenominator = 2;
static const char* volatile sTitle = "demo";

static u32 read_native_u32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static u32 float_bits(f32 f) {
    u32 v;
    memcpy(&v, &f, 4);
    return v;
}

static void check(const char* what, u32 value, u32 expected) {
    kelo_log(what, value);
    if (value != expected) {
        kelo_fatal(what, value);
    }
}

static void check_host_services(void) {
    u8 record[12];
    u8 unpacked[8];
    u32 i;
    ldiv_t d;

    memset(record, 0xEE, sizeof(record));
    memcpy(record, sRomRecord, sCopyLength);
    check("demo: copied", read_native_u32(record + 8), 0x04030201);

    kelo_swap(record, 1, 12, "w 2h 4b");
    check("demo: swapped word", read_native_u32(record), 0x12345678);
    check("demo: swapped halves", read_native_u32(record + 4), 0xDEF09ABC);

    d = ldiv(sNumerator, sDenominator);
    check("demo: ldiv quot", (u32)d.quot, (u32)-3);
    check("demo: ldiv rem", (u32)d.rem, (u32)-1);

    check("demo: strlen", (u32)strlen(sTitle), 4);
    kelo_log("demo: powf", float_bits(powf(sPowBase, sPowExponent)));
    check("demo: sqrtf", float_bits(sqrtf(sRootOf)), 0x3FB504F3);

    mio0_decompress((void*)sMio0Block, unpacked);
    for (i = 0; i < sizeof(unpacked); i++) {
        if (unpacked[i] != (i % 2 == 0 ? 'A' : 'B')) {
            kelo_fatal("demo: mio0 byte", i);
        }
    }
    check("demo: mio0", read_native_u32(unpacked), 0x42414241);
}

void bootproc(void* arg) {
    s32 file, cls, veh, test, pilot;

    (void)arg;
    osInitialize();
    D_802B892C++;
    kelo_log("demo: bootproc", (u32)D_802B892C);
    check_host_services();
    if (kelo_direct_start(&file, &cls, &veh, &test, &pilot)) {
        kelo_log("demo: direct start test", (u32)test);
    }
    demo_start_game();
}
