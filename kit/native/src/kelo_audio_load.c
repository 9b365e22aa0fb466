/* The audio library's bank and sequence files, read from their big-endian images into host-layout
 * records. Shared sub-records stay shared through a memo of (file offset, record) pairs. */
#include "kelo_endian.h"
#include "game_records.h"

/* Turns a bank control image, or the table at the head of a sequence file, into records with host
   pointers and host byte order. An entry point copies the image into sCtl and sets sCtlSize, then
   reads go by file offset, for banks down through instrument and sound to the envelope, key map
   and wave table. Both entry points reuse sCtl, so each load replaces the image before it, but
   finished records keep no pointer into it. Bank records come from the native arena, the sequence
   table from the caller's audio heap. */
#define CTL_MAX 0x8000u
#define MEMO_MAX 1024
/* Each record kind keeps a loader function of its own. Inlined into one another down the whole chain
 * (bank, instrument, sound, wave table, book), they took the optimiser longer than any other file of
 * the game build; the loads run once per bank file, so the calls cost nothing that shows. */
#define LOADER __attribute__((noinline)) static

static u8 sCtl[CTL_MAX] __attribute__((aligned(16)));
static u32 sCtlSize;
static struct {
    u32 offset;
    void* record;
} sMemo[MEMO_MAX];
/* Back to 0 at each bank load, because offsets identify records only within one image. Records
   made earlier stay in the arena, which frees nothing. */
static s32 sMemoCount;
static u8* sTable;
static ALInstrument sEmptyInstrument;

static u8 rd8(u32 at) {
    /* The loaders read through this check, so a bad offset in the image is reported instead of
       reading past the copied bytes. */
    if (at >= sCtlSize) kelo_fatal("kelo_audio_load: ctl read out of range", at);
    return sCtl[at];
}
static u16 rd16(u32 at) { return (u16)(rd8(at) << 8 | rd8(at + 1)); }
static u32 rd32(u32 at) { return (u32)rd16(at) << 16 | rd16(at + 2); }

/* A match comes back as void* with nothing to tell its kind, so one offset must stand for one kind
   of record within an image. */
static void* memo_find(u32 offset) {
    s32 i;
    for (i = 0; i < sMemoCount; i++) {
        if (sMemo[i].offset == offset) return sMemo[i].record;
    }
    return NULL;
}
/* The pair is stored before the caller fills the record. The arena returns zeroed memory, so
   fields a loader leaves alone read as 0 or NULL. */
static void* memo_new(u32 offset, u32 size) {
    void* p;
    if (sMemoCount >= MEMO_MAX) kelo_fatal("kelo_audio_load: memo full", offset);
    p = kelo_arena_alloc(size, 16);
    sMemo[sMemoCount].offset = offset;
    sMemo[sMemoCount].record = p;
    sMemoCount++;
    return p;
}

LOADER ALEnvelope* load_envelope(u32 at) {
    ALEnvelope* e = memo_find(at);
    if (e) return e;
    e = memo_new(at, sizeof(*e));
    e->attackTime = (s32)rd32(at);
    e->decayTime = (s32)rd32(at + 4);
    e->releaseTime = (s32)rd32(at + 8);
    e->attackVolume = rd8(at + 12);
    e->decayVolume = rd8(at + 13);
    return e;
}

LOADER ALKeyMap* load_keymap(u32 at) {
    ALKeyMap* k = memo_find(at);
    if (k) return k;
    k = memo_new(at, sizeof(*k));
    k->velocityMin = rd8(at);
    k->velocityMax = rd8(at + 1);
    k->keyMin = rd8(at + 2);
    k->keyMax = rd8(at + 3);
    k->keyBase = rd8(at + 4);
    k->detune = (s8)rd8(at + 5);
    return k;
}

LOADER ALADPCMBook* load_book(u32 at) {
    ALADPCMBook* b = memo_find(at);
    s32 order, npred, n, i;
    if (b) return b;
    order = (s32)rd32(at);
    npred = (s32)rd32(at + 4);
    n = order * npred * 8;
    /* The record type already holds one book entry, so only n - 1 are added, 2 bytes each: order 2
       with 4 predictors gives n = 64 and 126 extra bytes. The test on n keeps 0 from wrapping to a
       huge size. */
    b = memo_new(at, (u32)(sizeof(*b) + (n > 1 ? (u32)(n - 1) * 2 : 0)));
    b->order = order;
    b->npredictors = npred;
    for (i = 0; i < n; i++) b->book[i] = (s16)rd16(at + 8 + (u32)i * 2);
    return b;
}

LOADER ALADPCMloop* load_adpcm_loop(u32 at) {
    ALADPCMloop* l = memo_find(at);
    s32 i;
    if (l) return l;
    l = memo_new(at, sizeof(*l));
    l->start = rd32(at);
    l->end = rd32(at + 4);
    l->count = rd32(at + 8);
    for (i = 0; i < 16; i++) l->state[i] = (s16)rd16(at + 12 + (u32)i * 2);
    return l;
}

LOADER ALRawLoop* load_raw_loop(u32 at) {
    ALRawLoop* l = memo_find(at);
    if (l) return l;
    l = memo_new(at, sizeof(*l));
    l->start = rd32(at);
    l->end = rd32(at + 4);
    l->count = rd32(at + 8);
    return l;
}

LOADER ALWaveTable* load_wavetable(u32 at) {
    ALWaveTable* w = memo_find(at);
    u32 loop;
    if (w) return w;
    w = memo_new(at, sizeof(*w));
    w->base = sTable + rd32(at); /* a ROM address, streamed later */
    w->len = (s32)rd32(at + 4);
    w->type = rd8(at + 8);
    /* The audio library sets flags once a record's offsets have become pointers; setting it here
       keeps it from relocating them again. */
    w->flags = 1;
    /* Loop offset 0 means the sample does not loop, so it must not be followed into the file
       header. */
    loop = rd32(at + 12);
    if (w->type == AL_ADPCM_WAVE) {
        w->waveInfo.adpcmWave.book = load_book(rd32(at + 16));
        w->waveInfo.adpcmWave.loop = loop ? load_adpcm_loop(loop) : NULL;
    } else if (w->type == AL_RAW16_WAVE) {
        w->waveInfo.rawWave.loop = loop ? load_raw_loop(loop) : NULL;
    }
    return w;
}

LOADER ALSound* load_sound(u32 at) {
    ALSound* s = memo_find(at);
    if (s) return s;
    s = memo_new(at, sizeof(*s));
    s->envelope = load_envelope(rd32(at));
    s->keyMap = load_keymap(rd32(at + 4));
    s->wavetable = load_wavetable(rd32(at + 8));
    s->samplePan = rd8(at + 12);
    s->sampleVolume = rd8(at + 13);
    s->flags = 1;
    return s;
}

/* Offset 0 pointed at the file header on the console: an instrument without sounds. */
LOADER ALInstrument* load_instrument(u32 at) {
    ALInstrument* in;
    s16 n, i;
    if (at == 0) return &sEmptyInstrument;
    if ((in = memo_find(at)) != NULL) return in;
    n = (s16)rd16(at + 14);
    in = memo_new(at, (u32)(sizeof(*in) + (n > 1 ? (u32)(n - 1) : 0) * sizeof(ALSound*)));
    in->volume = rd8(at);
    in->pan = rd8(at + 1);
    in->priority = rd8(at + 2);
    in->flags = 1;
    in->tremType = rd8(at + 4);
    in->tremRate = rd8(at + 5);
    in->tremDepth = rd8(at + 6);
    in->tremDelay = rd8(at + 7);
    in->vibType = rd8(at + 8);
    in->vibRate = rd8(at + 9);
    in->vibDepth = rd8(at + 10);
    in->vibDelay = rd8(at + 11);
    in->bendRange = (s16)rd16(at + 12);
    in->soundCount = n;
    for (i = 0; i < n; i++) in->soundArray[i] = load_sound(rd32(at + 16 + (u32)i * 4));
    return in;
}

LOADER ALBank* load_bank(u32 at) {
    ALBank* b = memo_find(at);
    s16 n, i;
    u32 perc;
    if (b) return b;
    n = (s16)rd16(at);
    b = memo_new(at, (u32)(sizeof(*b) + (n > 1 ? (u32)(n - 1) : 0) * sizeof(ALInstrument*)));
    b->instCount = n;
    b->flags = 1;
    b->pad = rd8(at + 3);
    b->sampleRate = (s32)rd32(at + 4);
    perc = rd32(at + 8);
    /* Percussion offset 0 becomes NULL, while a 0 in the instrument list below becomes the shared
       empty instrument. */
    b->percussion = perc ? load_instrument(perc) : NULL;
    for (i = 0; i < n; i++) b->instArray[i] = load_instrument(rd32(at + 12 + (u32)i * 4));
    return b;
}

ALBankFile* kelo_alBnkfLoad(void* src, u32 size, u8* table) {
    ALBankFile* f;
    s16 revision, n, i;
    if (size > CTL_MAX) kelo_fatal("kelo_audio_load: ctl too big", size);
    game_media_copy(sCtl, src, size);
    /* The size, the empty memo and the table base must all be set before load_bank is called,
       because the loaders take only an offset. */
    sCtlSize = size;
    sMemoCount = 0;
    sTable = table;
    revision = (s16)rd16(0);
    if (revision != AL_BANK_VERSION) kelo_fatal("kelo_audio_load: bad bank revision", (u32)(u16)revision);
    n = (s16)rd16(2);
    f = kelo_arena_alloc((u32)(sizeof(*f) + (n > 1 ? (u32)(n - 1) : 0) * sizeof(ALBank*)), 16);
    f->revision = revision;
    f->bankCount = n;
    for (i = 0; i < n; i++) f->bankArray[i] = load_bank(rd32(4 + (u32)i * 4));
    return f;
}

ALSeqFile* kelo_alSeqFileLoad(void* src, ALHeap* heap) {
    u8 head[8];
    ALSeqFile* f;
    s16 n, i;
    u32 bytes;
    /* The first 8 bytes are enough to learn the sequence count, which sizes both the heap record
       and the second copy. */
    game_media_copy(head, src, 8);
    n = (s16)(head[2] << 8 | head[3]);
    /* A 4-byte header, then 8 bytes of offset and length per sequence: 10 sequences make 84 bytes. */
    bytes = 4 + (u32)n * 8;
    f = alHeapAlloc(heap, 1, (s32)(sizeof(*f) + (n > 1 ? (u32)(n - 1) : 0) * sizeof(ALSeqData)));
    if (f == NULL) kelo_fatal("kelo_audio_load: audio heap full (seq file)", (u32)n);
    if (bytes > CTL_MAX) kelo_fatal("kelo_audio_load: seq table too big", bytes);
    game_media_copy(sCtl, src, bytes + (bytes & 1));
    sCtlSize = bytes;
    f->revision = (s16)rd16(0);
    f->seqCount = n;
    for (i = 0; i < n; i++) {
        f->seqArray[i].offset = KELO_PTR(rd32(4 + (u32)i * 8)); /* file-relative; the library adds the base */
        f->seqArray[i].len = (s32)rd32(8 + (u32)i * 8);
    }
    return f;
}
