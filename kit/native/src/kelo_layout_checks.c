/* Compile-time checks of the record layouts that the host reads or that the patches rely on. */
#include "game_records.h"

/* Stops the build when a record's size or field offset differs from the numbers given here;
   nothing is left to run. */
_Static_assert(__builtin_offsetof(OSTask_t, data_ptr) == 88, "OSTask.data_ptr");
_Static_assert(__builtin_offsetof(OSTask_t, data_size) == 96, "OSTask.data_size");
/* Measured back from list, so fields placed before flags do not affect the check. */
_Static_assert(__builtin_offsetof(OSScTask, list) - __builtin_offsetof(OSScTask, flags) == 12, "OSScTask.flags");
_Static_assert(__builtin_offsetof(OSScTask, list) - __builtin_offsetof(OSScTask, framebuffer) == 8,
               "OSScTask.framebuffer");
_Static_assert(sizeof(Gfx) == 8, "Gfx (MSVC bitfield layout, gbi.h.patch)");
_Static_assert(sizeof(Vtx) == 16, "Vtx");
_Static_assert(sizeof(Mtx) == 64, "Mtx");
_Static_assert(sizeof(UnkCommStruct) == 0x18, "UnkCommStruct");
_Static_assert(sizeof(UnkPartStruct_Unk8) == 0x14, "UnkPartStruct_Unk8");
#if defined(_MSC_VER)
/* MSVC builds expect this record to be 4 bytes larger than other builds do. */
_Static_assert(sizeof(Unk8033F050) == 0x1C, "Unk8033F050 host layout (snap.c.patch)");
#else
_Static_assert(sizeof(Unk8033F050) == 0x18, "Unk8033F050 host layout (snap.c.patch)");
#endif
