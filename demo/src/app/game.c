/* The demo game's threads: a graphics thread that reads the controllers and builds one display list
 * per retrace, and an audio thread that mixes one AI buffer per frame and keeps one buffer waiting
 * in the AI behind the one that plays. The boot thread starts the main thread, which loads the save,
 * starts them and then idles at priority 0.
 *
 * Built with DEMO_DEADLOCK, the boot thread instead starts one thread that waits on a queue nothing
 * ever posts to: the run ends in a deadlock. */
#include <ultra64.h>
#include <string.h>

#include "kelo_host.h"
#include "sched_task.h"
#include "scene.h"
#include "assets.h"
#include "demo_audio.h"
#include "save.h"

#define SCREEN_W 320
#define SCREEN_H 240

#define MSG_RETRACE ((OSMesg)1)
#define MSG_GFX_DONE ((OSMesg)2)
#define MSG_AUDIO_DONE ((OSMesg)3)
#define MSG_PADS ((OSMesg)4)
#define MSG_FRAME ((OSMesg)5)

static OSThread sMainThread, sGfxThread, sAudioThread, sBlockedThread;

static OSMesgQueue sRetraceQueue, sGfxDoneQueue, sAudioQueue, sAudioDoneQueue, sPadQueue, sBlockedQueue;
static OSMesg sRetraceMsgs[4], sGfxDoneMsgs[2], sAudioMsgs[2], sAudioDoneMsgs[2], sPadMsgs[1], sBlockedMsgs[1];

static u16 sFramebuffers[2][SCREEN_W * SCREEN_H] __attribute__((aligned(64)));
static u16 sDepthBuffer[SCREEN_W * SCREEN_H] __attribute__((aligned(64)));
static Gfx sDisplayLists[2][DEMO_SCENE_MAX];
static DemoFrameData sFrameData[2] __attribute__((aligned(8)));
static OSScTask sGfxTasks[2], sAudioTask;
static OSContPad sPads[MAXCONTROLLERS];
static u8 sPadBits;
static void* sAiPending; /* a mixed buffer the AI has not taken yet */
static u32 sAiPendingBytes;
static OSContStatus sPadStatus[MAXCONTROLLERS];

/* Counters the host's tests read through kelo_log. */
static u32 sFrames, sButtonsSeen;

static void start_task(OSScTask* sc, u32 type, void* data, u32 size, void* fb) {
    memset(sc, 0, sizeof(*sc));
    sc->flags = type == M_GFXTASK ? OS_SC_NEEDS_RDP | OS_SC_NEEDS_RSP | OS_SC_SWAPBUFFER : OS_SC_NEEDS_RSP;
    sc->framebuffer = fb;
    sc->list.t.type = type;
    sc->list.t.data_ptr = data;
    sc->list.t.data_size = size;
    osSpTaskStartGo(&sc->list);
}

static void read_pads(void) {
    u32 i;
    osContStartReadData(&sPadQueue);
    osRecvMesg(&sPadQueue, NULL, OS_MESG_BLOCK);
    osContGetReadData(sPads);
    for (i = 0; i < MAXCONTROLLERS; i++) {
        if (sPads[i].errno == 0 && sPads[i].button != 0) {
            sButtonsSeen |= sPads[i].button;
        }
    }
    if (sPads[0].errno == 0) demo_save_note_buttons(sPads[0].button);
}

static void gfx_main(void* arg) {
    u32 fb = 0, n;
    DemoSceneInput in;
    (void)arg;
    demo_assets_load();
    demo_scene_init();
    for (;;) {
        osRecvMesg(&sRetraceQueue, NULL, OS_MESG_BLOCK);
        read_pads();
        in.framebuffer = sFramebuffers[fb];
        in.depthbuffer = sDepthBuffer;
        in.frame = sFrames;
        in.held = sPads[0].errno == 0 ? sPads[0].button : 0;
        in.ever = demo_save_state()->buttons;
        n = demo_build_scene(sDisplayLists[fb], &sFrameData[fb], &in);
        if (n > DEMO_SCENE_MAX) kelo_fatal("demo: display list overflow", n);
        /* Parked until the next scheduling point: the audio thread's task start runs it first. */
        start_task(&sGfxTasks[fb], M_GFXTASK, sDisplayLists[fb], n * 8, sFramebuffers[fb]);
        osSendMesg(&sAudioQueue, MSG_FRAME, OS_MESG_NOBLOCK);
        osRecvMesg(&sGfxDoneQueue, NULL, OS_MESG_BLOCK);
        osViSwapBuffer(sFramebuffers[fb]);
        fb ^= 1;
        sFrames++;
        if (sFrames % 60 == 0) {
            kelo_log("demo: frames", sFrames);
            kelo_log("demo: buttons", sButtonsSeen);
        }
    }
}

/* Mixes the next buffer, of `reserve` samples or else one retrace's worth (unless one the AI refused
 * is still waiting), and hands it to the AI. */
static void queue_audio(u32* next, u32 reserve) {
    if (sAiPendingBytes == 0) {
        const u32 samples = reserve ? reserve : demo_audio_next_samples();
        void* out = demo_audio_buffer((*next)++);
        const u32 size = demo_audio_build(out, samples);
        /* The SP event also follows every graphics task: wait for this task's own. */
        while (osRecvMesg(&sAudioDoneQueue, NULL, OS_MESG_NOBLOCK) == 0) {
        }
        start_task(&sAudioTask, M_AUDTASK, demo_audio_list, size, NULL);
        osRecvMesg(&sAudioDoneQueue, NULL, OS_MESG_BLOCK);
        sAiPending = out;
        sAiPendingBytes = samples * 4;
    }
    /* Refused only while two buffers are queued: it goes in at the next frame. */
    if (osAiSetNextBuffer(sAiPending, sAiPendingBytes) == 0) sAiPendingBytes = 0;
}

static void audio_main(void* arg) {
    u32 next = 0;
    (void)arg;
    demo_audio_load();
    demo_audio_start(32000);
    for (;;) {
        osRecvMesg(&sAudioQueue, NULL, OS_MESG_BLOCK);
        /* Nothing playing (the first frame, or the AI ran dry): a reserve buffer goes first, so
         * that one buffer always waits behind the one that plays. */
        if (osAiGetLength() == 0) queue_audio(&next, DEMO_AUDIO_RESERVE);
        queue_audio(&next, 0);
    }
}

static void blocked_main(void* arg) {
    (void)arg;
    osRecvMesg(&sBlockedQueue, NULL, OS_MESG_BLOCK);
    kelo_fatal("demo: the blocked thread was woken", 0);
}

static void main_thread(void* arg) {
    (void)arg;
    osCreateMesgQueue(&sPadQueue, sPadMsgs, 1);
    osSetEventMesg(OS_EVENT_SI, &sPadQueue, MSG_PADS);
    osContInit(&sPadQueue, &sPadBits, sPadStatus);
    kelo_log("demo: controllers", sPadBits);

#ifdef DEMO_DEADLOCK
    osCreateMesgQueue(&sBlockedQueue, sBlockedMsgs, 1);
    osCreateThread(&sBlockedThread, 7, blocked_main, NULL, NULL, 10);
    osStartThread(&sBlockedThread);
#else
    osCreateMesgQueue(&sRetraceQueue, sRetraceMsgs, 4);
    osCreateMesgQueue(&sGfxDoneQueue, sGfxDoneMsgs, 2);
    osCreateMesgQueue(&sAudioQueue, sAudioMsgs, 2);
    osCreateMesgQueue(&sAudioDoneQueue, sAudioDoneMsgs, 2);
    osSetEventMesg(OS_EVENT_DP, &sGfxDoneQueue, MSG_GFX_DONE);
    osSetEventMesg(OS_EVENT_SP, &sAudioDoneQueue, MSG_AUDIO_DONE);
    osViSetEvent(&sRetraceQueue, MSG_RETRACE, 1);
    demo_save_boot(&sPadQueue);
    osViBlack(0);
    osViSwapBuffer(sFramebuffers[1]);

    osCreateThread(&sAudioThread, 4, audio_main, NULL, NULL, 20);
    osCreateThread(&sGfxThread, 3, gfx_main, NULL, NULL, 10);
    osStartThread(&sAudioThread);
    osStartThread(&sGfxThread);
#endif
    /* The main thread becomes the idle thread: priority 0 is never resumed. */
    osSetThreadPri(NULL, OS_PRIORITY_IDLE);
}

void demo_start_game(void) {
    osCreateThread(&sMainThread, 2, main_thread, NULL, NULL, 10);
    osStartThread(&sMainThread);
}
