/* Faults for the native crash report's tests, linked into the demo game as extra exports. */
#include <ultra64.h>

/* How deep the recursion may go before it gives up: far beyond any game-thread stack. */
static volatile s32 sDepthLimit = 0x7FFFFFFF;

/* A write through a wild pointer of the C code. */
void crash_fixture_write(void* arg) {
    (void)arg;
    *(volatile s32*)(unsigned long)0x10 = 1;
}

static s32 recurse(s32 depth) {
    volatile u8 frame[512];
    frame[0] = (u8)depth;
    if (depth >= sDepthLimit) return frame[0];
    return recurse(depth + 1) + frame[0];
}

/* Runs the calling thread out of stack. */
void crash_fixture_recurse(void* arg) {
    (void)arg;
    recurse(0);
}
