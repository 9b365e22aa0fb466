/* The audio library's bank, sequence-file and heap records, in host layout (pointers at host width),
 * as the build kit's loaders fill them. */
#ifndef LIBAUDIO_H
#define LIBAUDIO_H

#include <ultratypes.h>

#define AL_BANK_VERSION 0x4231 /* 'B1' */
#define AL_ADPCM_WAVE 0
#define AL_RAW16_WAVE 1

typedef struct {
    s32 order;
    s32 npredictors;
    s16 book[1]; /* order * npredictors * 8 values */
} ALADPCMBook;

typedef struct {
    u32 start;
    u32 end;
    u32 count;
    s16 state[16];
} ALADPCMloop;

typedef struct {
    u32 start;
    u32 end;
    u32 count;
} ALRawLoop;

typedef struct {
    s32 attackTime;
    s32 decayTime;
    s32 releaseTime;
    u8 attackVolume;
    u8 decayVolume;
} ALEnvelope;

typedef struct {
    u8 velocityMin;
    u8 velocityMax;
    u8 keyMin;
    u8 keyMax;
    u8 keyBase;
    s8 detune;
} ALKeyMap;

typedef struct {
    u8* base;
    s32 len;
    u8 type;
    u8 flags;
    union {
        struct {
            ALADPCMloop* loop;
            ALADPCMBook* book;
        } adpcmWave;
        struct {
            ALRawLoop* loop;
        } rawWave;
    } waveInfo;
} ALWaveTable;

typedef struct {
    ALEnvelope* envelope;
    ALKeyMap* keyMap;
    ALWaveTable* wavetable;
    u8 samplePan;
    u8 sampleVolume;
    u8 flags;
} ALSound;

typedef struct {
    u8 volume;
    u8 pan;
    u8 priority;
    u8 flags;
    u8 tremType;
    u8 tremRate;
    u8 tremDepth;
    u8 tremDelay;
    u8 vibType;
    u8 vibRate;
    u8 vibDepth;
    u8 vibDelay;
    s16 bendRange;
    s16 soundCount;
    ALSound* soundArray[1];
} ALInstrument;

typedef struct {
    s16 instCount;
    u8 flags;
    u8 pad;
    s32 sampleRate;
    ALInstrument* percussion;
    ALInstrument* instArray[1];
} ALBank;

typedef struct {
    s16 revision;
    s16 bankCount;
    ALBank* bankArray[1];
} ALBankFile;

typedef struct {
    u8* offset;
    s32 len;
} ALSeqData;

typedef struct {
    s16 revision;
    s16 seqCount;
    ALSeqData seqArray[1];
} ALSeqFile;

typedef struct {
    u8* base;
    u8* cur;
    s32 len;
    s32 count;
} ALHeap;

/* count * size bytes from the heap, 16-byte aligned, or NULL when it is full. */
void* alHeapAlloc(ALHeap* hp, s32 count, s32 size);

#endif
