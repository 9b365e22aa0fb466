/* Frame-rate independence: the game steps some values once per call, which was once per console
 * frame (1/30 s); these helpers turn such steps into steps per current frame. */
#ifndef KELO_RATE_H
#define KELO_RATE_H

#include <math.h>

#define KELO_REF_DT (1.0f / 30.0f) /* the frame time the per-frame constants were tuned for */
#define KELO_DT_MIN 0.002f         /* 500 Hz */
#define KELO_DT_MAX 0.1f

/* Console frames per current frame, in 0.06..3; set once per frame by the frame-time function. */
extern float kelo_rate_scale;
/* The game's frame times and the current frame-buffer index. */
extern float gGfxFrameTime[2];
extern int gGfxFbIndex;

/* A per-frame step of c becomes a step of c * kelo_scale(). */
static inline float kelo_scale(void) { return kelo_rate_scale; }
static inline float kelo_scale_dt(float dt) { return dt / KELO_REF_DT; }
/* A per-frame factor k that keeps its decay per second. */
static inline float kelo_decay(float k) { return powf(k, kelo_rate_scale); }
/* Per-frame counters: adds the scale to *acc, returns the whole part (0..3), keeps the fraction. */
static inline int kelo_ticks(float* acc) {
    int n;
    *acc += kelo_rate_scale;
    n = (int)*acc;
    *acc -= (float)n;
    return n;
}
/* The step factor of a per-frame random walk. */
static inline float kelo_walk(void) { return sqrtf(1.0f / kelo_rate_scale); }
/* The wall time of the last frame, before any slow-down override, clamped. */
static inline float kelo_real_dt(void) {
    float dt = gGfxFrameTime[gGfxFbIndex ^ 1];
    if (dt < KELO_DT_MIN) dt = KELO_DT_MIN;
    if (dt > KELO_DT_MAX) dt = KELO_DT_MAX;
    return dt;
}

#endif
