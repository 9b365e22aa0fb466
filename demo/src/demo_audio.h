/* The demo game's audio: the tune's voice and its per-frame command lists (audio.c). */
#ifndef DEMO_AUDIO_H
#define DEMO_AUDIO_H

#include <ultra64.h>

/* The largest frame, in stereo samples. */
#define DEMO_AUDIO_MAX_FRAME 544

/* Reads the tune from the ROM; call once before the first frame. */
void demo_audio_load(void);
/* The number of stereo samples of the audio frame with this number (528, 528, 544, ...). */
u32 demo_audio_frame_samples(u32 task);
/* Builds the command list that mixes `samples` stereo samples into `out`; returns its size in bytes
 * and leaves the list's address in demo_audio_list. */
u32 demo_audio_build(void* out, u32 samples);
extern void* demo_audio_list;
/* AI buffer 0 or 1, in RDRAM, room for DEMO_AUDIO_MAX_FRAME stereo samples. */
void* demo_audio_buffer(u32 index);

#endif
