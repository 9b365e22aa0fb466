/* The console operating system's records and entries, as the host implements them. Records the
 * host reads or writes keep the layouts it expects (pointers are 8 bytes on the host). */
#ifndef OS_H
#define OS_H

#include "ultratypes.h"

/* Threads. The host keys a thread by the address of its record and never reads the record. */
typedef s32 OSPri;
typedef s32 OSId;

typedef struct OSThread_s {
    struct OSThread_s* next;
    OSPri priority;
    struct OSThread_s** queue;
    struct OSThread_s* tlnext;
    u16 state;
    u16 flags;
    OSId id;
    s32 fp;
    u64 context[48];
} OSThread;

#define OS_PRIORITY_IDLE 0
#define OS_PRIORITY_APPMAX 127
#define OS_PRIORITY_PIMGR 150
#define OS_PRIORITY_VIMGR 254

/* Messages. A message is 8 bytes; a queue is read and written in place by the host. */
typedef void* OSMesg;

typedef struct OSMesgQueue_s {
    OSThread* mtqueue;   /* offset 0: threads waiting to receive (not used by the host) */
    OSThread* fullqueue; /* offset 8: threads waiting to send (not used by the host) */
    s32 validCount;      /* offset 16: messages held */
    s32 first;           /* offset 20: index of the oldest */
    s32 msgCount;        /* offset 24: capacity */
    OSMesg* msg;         /* offset 32 */
} OSMesgQueue;

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1

/* Events. */
typedef u32 OSEvent;
#define OS_EVENT_SW1 0
#define OS_EVENT_SW2 1
#define OS_EVENT_CART 2
#define OS_EVENT_COUNTER 3
#define OS_EVENT_SP 4
#define OS_EVENT_SI 5
#define OS_EVENT_AI 6
#define OS_EVENT_VI 7
#define OS_EVENT_PI 8
#define OS_EVENT_DP 9
#define OS_EVENT_CPU_BREAK 10
#define OS_EVENT_SP_BREAK 11
#define OS_EVENT_FAULT 12
#define OS_EVENT_THREADSTATUS 13
#define OS_EVENT_PRENMI 14

/* Interrupt masks. */
typedef u32 OSIntMask;
#define OS_IM_NONE 0x00000001
#define OS_IM_ALL 0x003FFF01

/* Time: the count clock runs at 46,875,000 ticks per second. */
typedef u64 OSTime;
#define OS_CPU_COUNTER 46875000
#define OS_USEC_TO_CYCLES(n) (((u64)(n) * (OS_CPU_COUNTER / 15625)) / (1000000 / 15625))
#define OS_CYCLES_TO_USEC(c) (((u64)(c) * (1000000 / 15625)) / (OS_CPU_COUNTER / 15625))

typedef struct OSTimer_s {
    struct OSTimer_s* next;
    struct OSTimer_s* prev;
    OSTime interval;
    OSTime value;
    OSMesgQueue* mq;
    OSMesg msg;
} OSTimer;

/* Video. The host keeps the mode pointer only. */
typedef struct {
    u8 type;
    u8 data[0x5F];
} OSViMode;

#define OS_VI_GAMMA_ON 0x0001
#define OS_VI_GAMMA_OFF 0x0002
#define OS_VI_GAMMA_DITHER_ON 0x0004
#define OS_VI_GAMMA_DITHER_OFF 0x0008
#define OS_VI_DIVOT_ON 0x0010
#define OS_VI_DIVOT_OFF 0x0020
#define OS_VI_DITHER_FILTER_ON 0x0040
#define OS_VI_DITHER_FILTER_OFF 0x0080

/* PI (cartridge) transfers. */
typedef struct {
    u16 type;            /* offset 0 */
    u8 pri;              /* offset 2 */
    u8 status;           /* offset 3 */
    OSMesgQueue* retQueue; /* offset 8 */
} OSIoMesgHdr;

typedef struct {
    OSIoMesgHdr hdr;     /* offsets 0-15 */
    void* dramAddr;      /* offset 16 */
    u32 devAddr;         /* offset 24 */
    u32 size;            /* offset 28 */
} OSIoMesg;

#define OS_READ 0
#define OS_WRITE 1
#define OS_MESG_PRI_NORMAL 0
#define OS_MESG_PRI_HIGH 1

/* Controllers. */
typedef struct {
    u16 type;
    u8 status;
    u8 errno;
} OSContStatus;

typedef struct {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 errno;
} OSContPad;

#define MAXCONTROLLERS 4

#define CONT_A 0x8000
#define CONT_B 0x4000
#define CONT_G 0x2000
#define CONT_START 0x1000
#define CONT_UP 0x0800
#define CONT_DOWN 0x0400
#define CONT_LEFT 0x0200
#define CONT_RIGHT 0x0100
#define CONT_L 0x0020
#define CONT_R 0x0010
#define CONT_E 0x0008
#define CONT_D 0x0004
#define CONT_C 0x0002
#define CONT_F 0x0001

#define A_BUTTON CONT_A
#define B_BUTTON CONT_B
#define L_TRIG CONT_L
#define R_TRIG CONT_R
#define Z_TRIG CONT_G
#define START_BUTTON CONT_START
#define U_JPAD CONT_UP
#define L_JPAD CONT_LEFT
#define R_JPAD CONT_RIGHT
#define D_JPAD CONT_DOWN
#define U_CBUTTONS CONT_E
#define L_CBUTTONS CONT_C
#define R_CBUTTONS CONT_F
#define D_CBUTTONS CONT_D

/* EEPROM. */
#define EEPROM_TYPE_4K 0x01
#define EEPROM_TYPE_16K 0x02
#define EEPROM_BLOCK_SIZE 8

/* Threads and messages. */
void osCreateThread(OSThread* t, OSId id, void (*entry)(void*), void* arg, void* sp, OSPri pri);
void osStartThread(OSThread* t);
void osSetThreadPri(OSThread* t, OSPri pri);
void osYieldThread(void);
void osCreateMesgQueue(OSMesgQueue* mq, OSMesg* msg, s32 count);
s32 osSendMesg(OSMesgQueue* mq, OSMesg msg, s32 flag);
s32 osRecvMesg(OSMesgQueue* mq, OSMesg* msg, s32 flag);
OSIntMask osSetIntMask(OSIntMask mask);
OSThread* __osGetCurrFaultedThread(void);

/* Time, events and video. */
void osInitialize(void);
u32 osGetCount(void);
s32 osSetTimer(OSTimer* t, OSTime countdown, OSTime interval, OSMesgQueue* mq, OSMesg msg);
void osSetEventMesg(OSEvent e, OSMesgQueue* mq, OSMesg msg);
void osCreateViManager(OSPri pri);
void osViSetEvent(OSMesgQueue* mq, OSMesg msg, u32 retraceCount);
void osViSetMode(OSViMode* mode);
void osViSetSpecialFeatures(u32 func);
void osViBlack(u8 active);
void osViSwapBuffer(void* frameBufPtr);
void* osViGetCurrentFramebuffer(void);
void* osViGetNextFramebuffer(void);

/* Memory. */
void osInvalDCache(void* vaddr, s32 nbytes);
void osWritebackDCache(void* vaddr, s32 nbytes);
void osWritebackDCacheAll(void);
u32 osVirtualToPhysical(void* vaddr);

/* PI, AI, controllers and EEPROM. */
void osCreatePiManager(OSPri pri, OSMesgQueue* cmdQ, OSMesg* cmdBuf, s32 cmdMsgCnt);
s32 osPiStartDma(OSIoMesg* mb, s32 priority, s32 direction, u32 devAddr, void* dramAddr, u32 size,
                 OSMesgQueue* mq);
s32 osPiReadIo(u32 devAddr, u32* data);
s32 osPiRawReadIo(u32 devAddr, u32* data);
s32 osAiSetFrequency(u32 frequency);
s32 osAiSetNextBuffer(void* buf, u32 size);
u32 osAiGetLength(void);
s32 osContInit(OSMesgQueue* mq, u8* bitpattern, OSContStatus* status);
s32 osContStartReadData(OSMesgQueue* mq);
void osContGetReadData(OSContPad* pad);
s32 osEepromProbe(OSMesgQueue* mq);
s32 osEepromLongRead(OSMesgQueue* mq, u8 address, u8* buffer, s32 nbytes);
s32 osEepromLongWrite(OSMesgQueue* mq, u8 address, u8* buffer, s32 nbytes);

/* The console library's data (defined by the module shim). */
extern s32 osTvType;
extern u32 osMemSize;
extern OSViMode osViModeTable[];

#endif
