/* A small game module for the loader's tests: every export the host looks up, each of which a
 * definition below can leave out, and a bootproc that calls two host functions and then sets kelo_split_hint. */
typedef __UINT32_TYPE__ u32;

void kelo_log(const char* msg, u32 value);
u32 osVirtualToPhysical(void* vaddr);

#ifndef FIXTURE_NO_C_GLOBAL
int D_802B892C = 7;
#endif

float kelo_widescreen_aspect;
int kelo_fill_screen;
int kelo_split;
int kelo_split_collide;
int kelo_split_layout;
int kelo_split_share;
int kelo_split_req;
int kelo_split_hint;
int kelo_infinite_lod;
int kelo_infinite_view_distance;

#ifndef FIXTURE_NO_BOOTPROC
void bootproc(void* arg) {
    (void)arg;
    kelo_log("fixture: bootproc", osVirtualToPhysical(&kelo_split));
    /* Work after the call keeps bootproc's frame alive across it. */
    kelo_split_hint = 1;
}
#endif

#ifdef FIXTURE_CRASH_ON_LOAD
/* Runs while the system loads the module, before the host has looked at it: a write to an address
 * that nothing maps. */
__attribute__((constructor)) static void crash_on_load(void) { *(volatile int*)16 = 1; }
#endif

#ifdef FIXTURE_OVERFLOW_ON_LOAD
/* The same on the loading thread's own stack: a recursion without end, each frame keeping a block
 * that the next call reads, so that no frame can be left out. */
static int deeper(volatile char* above) {
    volatile char block[4096];
    block[0] = above[0];
    return deeper(block) + block[1];
}
__attribute__((constructor)) static void overflow_on_load(void) {
    volatile char start[16] = {0};
    (void)deeper(start);
}
#endif

#ifdef FIXTURE_LARGE_CODE
/* A megabyte in the code segment, as a game's code is large: the dynamic section follows it in the
 * file, far past the headers. */
__attribute__((section(".text.fixture_pad"), used)) const unsigned char fixture_pad[1u << 20] = {1};
#endif
