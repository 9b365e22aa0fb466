/* The kit's loaders that turn big-endian ROM records into host-layout structures: the native arena,
 * the audio bank and sequence files, and the bitmap records. */
#ifndef KELO_ENDIAN_H
#define KELO_ENDIAN_H

#include <ultra64.h>
#include <libaudio.h>

/* A zeroed block of size bytes at a multiple of align (a power of two), never freed. */
void* kelo_arena_alloc(u32 size, u32 align);
/* The bank file of size bytes at src (ROM offset or RAM) in host layout; table: wave-table base. */
ALBankFile* kelo_alBnkfLoad(void* src, u32 size, u8* table);
/* The sequence file header at src in host layout, allocated from heap. */
ALSeqFile* kelo_alSeqFileLoad(void* src, ALHeap* heap);

#define KELO_N64_BITMAP_SIZE 16
/* count big-endian bitmap records at src into host records at dst. */
void kelo_load_bitmaps(void* dst, void* src, s32 count);

#endif
