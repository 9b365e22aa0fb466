/* The demo game's audio: the tune's voice and its per-frame command lists (audio.c). */
#ifndef DEMO_AUDIO_H
#define DEMO_AUDIO_H

#include <ultra64.h>

/* The largest frame, in stereo samples. */
#define DEMO_AUDIO_MAX_FRAME 544

/* The reserve: the samples of the buffer queued ahead when nothing plays (12.5 ms at 32 kHz). The
 * buffers after it match the playback retrace by retrace, so at each frame's check the buffer that
 * plays has about this much left: a frame may come up to that much late without a gap, and up to
 * 528 - 400 samples early before the AI, still holding two, refuses the next. */
#define DEMO_AUDIO_RESERVE 400

/* Reads the tune from the ROM; call once before the first frame. */
void demo_audio_load(void);
/* Sets the AI to `rate` Hz and notes the divider the DAC obtains. */
void demo_audio_start(u32 rate);
/* The stereo samples of the next buffer, one retrace of playback: 528 or 544, averaging what the
 * DAC plays per retrace. */
u32 demo_audio_next_samples(void);
/* Builds the command list that mixes `samples` stereo samples into `out`; returns its size in bytes
 * and leaves the list's address in demo_audio_list. */
u32 demo_audio_build(void* out, u32 samples);
extern void* demo_audio_list;
/* AI buffer index % 3, in RDRAM, room for DEMO_AUDIO_MAX_FRAME stereo samples. */
void* demo_audio_buffer(u32 index);

#endif
