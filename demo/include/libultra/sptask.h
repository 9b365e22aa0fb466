/* RSP tasks. The host reads type (offset 0), data_ptr (offset 88) and data_size (offset 96) of an
 * OSTask, and the flags and framebuffer that the game's scheduler task puts right before it. */
#ifndef SPTASK_H
#define SPTASK_H

#include "ultratypes.h"

#define M_GFXTASK 1
#define M_AUDTASK 2

typedef struct {
    u32 type;
    u32 flags;
    u64* ucode_boot;
    u32 ucode_boot_size;
    u64* ucode;
    u32 ucode_size;
    u64* ucode_data;
    u32 ucode_data_size;
    u64* dram_stack;
    u32 dram_stack_size;
    u64* output_buff;
    u64* output_buff_size;
    u64* data_ptr;
    u32 data_size;
    u64* yield_data_ptr;
    u32 yield_data_size;
} OSTask_t;

typedef union {
    OSTask_t t;
    s64 force_structure_alignment;
} OSTask;

_Static_assert(__builtin_offsetof(OSTask_t, data_ptr) == 88, "OSTask data_ptr");
_Static_assert(__builtin_offsetof(OSTask_t, data_size) == 96, "OSTask data_size");

#define OS_TASK_YIELDED 0x0001
#define OS_TASK_DP_WAIT 0x0002

void osSpTaskLoad(OSTask* task);
void osSpTaskStartGo(OSTask* task);
void osSpTaskYield(void);
u32 osSpTaskYielded(OSTask* task);

/* Microcode images: only their addresses are used (defined by the module shim). */
extern u64 rspbootTextStart[], rspbootTextEnd[];
extern u64 gspFast3DTextStart[], gspFast3DDataStart[];
extern u64 gspF3DEX_fifoTextStart[], gspF3DEX_fifoDataStart[];
extern u64 aspMainTextStart[], aspMainDataStart[];

#endif
