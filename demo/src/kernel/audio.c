/* The demo game's audio: one voice that plays the ROM's tune in a loop.
 *
 * At start the thread reads the tune's FORM from the ROM by PI DMA and turns the codebook into host
 * order. For every audio frame it builds a command list the way the game's synthesizer does: load
 * the codebook, load this frame's compressed bytes, decode them, resample them to the output rate,
 * mix them with an envelope into the left and right buses, interleave the buses and save the result
 * into the AI buffer. The voice's decoder, resampler and envelope state live in RDRAM between tasks.
 * Every buffer stands for one retrace of playback: 528 or 544 samples (whole 16-sample frames),
 * chosen so that on average they match what the DAC plays per retrace at the rate it obtained. */
#include <ultra64.h>
#include <string.h>

#include "kelo_host.h"
#include "demo_rom_layout.h"
#include "demo_audio.h"

/* Audio command opcodes and flags. */
enum {
    A_ADPCM = 1, A_CLEARBUFF = 2, A_ENVMIXER = 3, A_LOADBUFF = 4, A_RESAMPLE = 5, A_SAVEBUFF = 6,
    A_SETBUFF = 8, A_SETVOL = 9, A_LOADADPCM = 11, A_INTERLEAVE = 13
};
#define A_INIT 0x01
#define A_LEFT 0x02
#define A_VOL 0x04
#define A_AUX 0x08

/* DMEM layout for one frame of at most 544 samples (1,088 bytes per buffer). */
#define DMEM_COMPRESSED 0x000
#define DMEM_DECODED 0x140 /* 32 state bytes, then the decoded samples */
#define DMEM_RESAMPLED 0x5A0
#define DMEM_LEFT 0x160    /* reuses the decoded samples once they are resampled */
#define DMEM_RIGHT 0x9E0
#define DMEM_MIX 0x000     /* the interleaved result */

typedef struct {
    u32 w0, w1;
} Acmd;

/* The voice's state between tasks and the AI buffers live in RDRAM, as the synthesizer's heap does:
 * the audio commands may write only there. */
#define RDRAM_AUDIO 0x80700000u
#define RDRAM_ADPCM_STATE (RDRAM_AUDIO + 0x000)
#define RDRAM_RESAMPLE_STATE (RDRAM_AUDIO + 0x040)
#define RDRAM_ENV_STATE (RDRAM_AUDIO + 0x080)
#define RDRAM_AI_BUFFERS (RDRAM_AUDIO + 0x100)
#define AI_BUFFER_BYTES (DEMO_AUDIO_MAX_FRAME * 4)
#define AI_BUFFERS 3 /* one playing, one waiting in the AI, one being mixed */

/* The console's video clock, from which the DAC rate is divided. */
#define VI_CLOCK 48681812u

static u8 sTune[DEMO_ASSET_TUNE_SLOT] __attribute__((aligned(16)));
static s16* sBook;
static u8* sFrames;
static u32 sFrameCount;
static u32 sPosition; /* next VADPCM frame */
static u32 sTask;
static u64 sDivider; /* the DAC divider the rate obtained */
static u64 sOwed;    /* samples owed to the DAC, in units of 1 / (60 * sDivider) samples */

static Acmd sLists[2][40];

static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static void add(Acmd** at, u32 op, u32 flags, u32 lo, u32 w1) {
    (*at)->w0 = op << 24 | flags << 16 | (lo & 0xFFFF);
    (*at)->w1 = w1;
    (*at)++;
}

void demo_audio_load(void) {
    OSIoMesg mb;
    OSMesgQueue q;
    OSMesg m[1];
    u32 at, end, i;
    osCreateMesgQueue(&q, m, 1);
    osPiStartDma(&mb, OS_MESG_PRI_NORMAL, OS_READ, DEMO_ASSET_TUNE, sTune, sizeof(sTune), &q);
    osRecvMesg(&q, NULL, OS_MESG_BLOCK);
    if (be32(sTune) != 0x464F524D || be32(sTune + 8) != 0x534E4453) kelo_fatal("demo: tune is not a SNDS form", be32(sTune));
    end = 8 + be32(sTune + 4);
    for (at = 12; at + 8 <= end; at += 8 + be32(sTune + at + 4)) {
        u32 tag = be32(sTune + at);
        u8* payload = sTune + at + 8;
        if (tag == 0x424F4F4B) { /* BOOK: big-endian halfwords into host order */
            for (i = 0; i < 128; i++) {
                u8 hi = payload[2 * i], lo = payload[2 * i + 1];
                payload[2 * i] = lo;
                payload[2 * i + 1] = hi;
            }
            sBook = (s16*)payload;
        } else if (tag == 0x494E464F) { /* INFO */
            sFrameCount = be32(payload + 4);
        } else if (tag == 0x41445043) { /* ADPC */
            sFrames = payload;
        }
    }
    if (!sBook || !sFrames || sFrameCount == 0) kelo_fatal("demo: tune blocks missing", sFrameCount);
    kelo_log("demo: tune frames", sFrameCount);
}

void demo_audio_start(u32 rate) {
    sDivider = (VI_CLOCK + rate / 2) / rate;
    osAiSetFrequency(rate);
}

u32 demo_audio_next_samples(void) {
    const u64 unit = 60 * sDivider;
    u64 samples;
    sOwed += VI_CLOCK;
    samples = sOwed / unit / 16 * 16;
    if (samples > DEMO_AUDIO_MAX_FRAME) samples = DEMO_AUDIO_MAX_FRAME;
    sOwed -= samples * unit;
    return (u32)samples;
}

u32 demo_audio_build(void* out, u32 samples) {
    Acmd* list = sLists[sTask & 1];
    Acmd* at = list;
    const u32 frames = samples / 16;
    const u32 bytes = samples * 2;
    const int first = sTask == 0;
    const u8* src;
    u32 skew;
    int loop_start;
    if (sPosition + frames > sFrameCount) sPosition = 0;
    loop_start = sPosition == 0;
    src = sFrames + sPosition * 9;
    skew = osVirtualToPhysical((void*)src) & 7;

    add(&at, A_LOADADPCM, 0, 256, osVirtualToPhysical(sBook));
    add(&at, A_SETBUFF, 0, DMEM_COMPRESSED, frames * 9 + 8);
    add(&at, A_LOADBUFF, 0, 0, osVirtualToPhysical((void*)src));
    add(&at, A_SETBUFF, 0, DMEM_COMPRESSED + skew, (u32)DMEM_DECODED << 16 | bytes);
    add(&at, A_ADPCM, (first || loop_start) ? A_INIT : 0, 0, RDRAM_ADPCM_STATE & 0x7FFFFFFF);
    add(&at, A_SETBUFF, 0, DMEM_DECODED + 32, (u32)DMEM_RESAMPLED << 16 | bytes);
    add(&at, A_RESAMPLE, first ? A_INIT : 0, 0x8000, RDRAM_RESAMPLE_STATE & 0x7FFFFFFF);
    add(&at, A_CLEARBUFF, 0, DMEM_LEFT, bytes);
    add(&at, A_CLEARBUFF, 0, DMEM_RIGHT, bytes);
    if (first) { /* fade in: the volume grows by 1/32 every 8 samples up to its target */
        add(&at, A_SETVOL, A_LEFT | A_VOL, 0x0100, 0);
        add(&at, A_SETVOL, A_LEFT, 0x6000, 0x00010800);
        add(&at, A_SETVOL, A_VOL, 0x0100, 0);
        add(&at, A_SETVOL, 0, 0x5000, 0x00010800);
        add(&at, A_SETVOL, A_AUX, 0x7FFF, 0);
    }
    add(&at, A_SETBUFF, 0, DMEM_RESAMPLED, (u32)DMEM_LEFT << 16 | bytes);
    add(&at, A_SETBUFF, A_AUX, DMEM_RIGHT, 0);
    add(&at, A_ENVMIXER, first ? A_INIT : 0, 0, RDRAM_ENV_STATE & 0x7FFFFFFF);
    add(&at, A_SETBUFF, 0, 0, (u32)DMEM_MIX << 16 | bytes);
    add(&at, A_INTERLEAVE, 0, 0, (u32)DMEM_LEFT << 16 | DMEM_RIGHT);
    add(&at, A_SETBUFF, 0, 0, (u32)DMEM_MIX << 16 | (2 * bytes));
    add(&at, A_SAVEBUFF, 0, 0, osVirtualToPhysical(out));
    sPosition += frames;
    sTask++;
    demo_audio_list = list;
    return (u32)((at - list) * sizeof(Acmd));
}

void* demo_audio_list;

void* demo_audio_buffer(u32 index) { return kelo_to_host(RDRAM_AI_BUFFERS + (index % AI_BUFFERS) * AI_BUFFER_BYTES); }
