/* The game's scheduler task: the host reads flags and framebuffer, which sit right before the
 * embedded OSTask. */
#ifndef SCHED_TASK_H
#define SCHED_TASK_H

#include <ultra64.h>

#define OS_SC_NEEDS_RDP 0x0001
#define OS_SC_NEEDS_RSP 0x0002
#define OS_SC_DRAM_DLIST 0x0004
#define OS_SC_PARALLEL_TASK 0x0010
#define OS_SC_LAST_TASK 0x0020
#define OS_SC_SWAPBUFFER 0x0040

typedef struct OSScTask_s {
    struct OSScTask_s* next; /* 0 */
    u32 state;               /* 8 */
    u32 flags;               /* 12 */
    void* framebuffer;       /* 16 */
    OSTask list;             /* 24 */
    OSMesgQueue* msgQ;
    OSMesg msg;
} OSScTask;

_Static_assert(__builtin_offsetof(OSScTask, list) == 24, "OSScTask list");
_Static_assert(__builtin_offsetof(OSScTask, flags) == 12, "OSScTask flags");

/* Creates and starts the game's main thread (game.c). */
void demo_start_game(void);

#endif
