/* Services of the host beyond the console library. */
#ifndef KELO_HOST_H
#define KELO_HOST_H

#include <ultratypes.h>
#include <libultra/os.h>

/* Swaps count elements of stride bytes in place by a layout of fields: an optional count and one of
 * "b" (a byte left alone), "h" (2 bytes), "w" (4 bytes) or "d" (8 bytes) reversed. */
void kelo_swap(void* p, u32 count, u32 stride, const char* layout);
/* Stops the program with "msg (0x<value>)". */
_Noreturn void kelo_fatal(const char* msg, u32 value);
/* With KELO_TRACE_OS, "[c] msg (0x<value>)" on the host's standard error. */
void kelo_log(const char* msg, u32 value);
/* The direct-start request of KELO_START: 1 with the five values stored, or 0. */
s32 kelo_direct_start(s32* file, s32* cls, s32* veh, s32* test, s32* pilot);
/* Player 2's pilot from KELO_P2_PILOT, or -1. */
s32 kelo_p2_pilot_env(void);
/* Decompresses the MIO0 block at src into dst (room for its decompressed size). */
void mio0_decompress(void* src, void* dst);

/* Console address <-> pointer, outside the module's inline fast path. */
void* kelo_to_host(u32 vaddr);
u32 kelo_to_vaddr(void* p);

/* Framebuffer operations and present ticks. */
void kelo_fb_copy(u32 dst, u32 src);
void kelo_fb_pixels(u32 fb, u32* idx, s32 count, u32 color);
s32 kelo_present_active(void);
void kelo_present_set_event(OSMesgQueue* mq, OSMesg msg);

/* Options the host writes before boot (and some while the game runs). */
extern f32 kelo_widescreen_aspect;
extern s32 kelo_fill_screen;
extern s32 kelo_split;
extern s32 kelo_split_collide;
extern s32 kelo_split_layout;
extern s32 kelo_split_share;
extern s32 kelo_split_req;
extern s32 kelo_split_hint;
extern s32 kelo_infinite_lod;
extern s32 kelo_infinite_view_distance;

#endif
