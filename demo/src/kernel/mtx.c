/*
 * Builds 4x4 float matrices for row vectors and converts them to 16.16 fixed point. Each builder
 * overwrites its whole target, so transforms are combined with demo_mtx_mul, which applies a
 * before b. Angles are in radians.
 */
#include "mtx.h"

#include <string.h>

#define PI 3.14159265f

/* sin on [-pi/2, pi/2] by its series to the x^11 term. */
static f32 sin_near(f32 x) {
    const f32 x2 = x * x;
    return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f * (1.0f - x2 / 110.0f)))));
}

f32 demo_sinf(f32 x) {
    /* Truncation leaves x within one turn of zero; the folds below then bring it into sin_near's
       range. For 4.0: -2.283, then -0.858, whose sine is the same. */
    const s32 turns = (s32)(x / (2.0f * PI));
    x -= (f32)turns * 2.0f * PI;
    if (x > PI) x -= 2.0f * PI;
    if (x < -PI) x += 2.0f * PI;
    if (x > PI / 2) x = PI - x;
    if (x < -PI / 2) x = -PI - x;
    return sin_near(x);
}

f32 demo_cosf(f32 x) { return demo_sinf(x + PI / 2); }

void demo_mtx_identity(MtxF m) {
    s32 i, j;
    for (i = 0; i < 4; i++)
        for (j = 0; j < 4; j++) m[i][j] = i == j ? 1.0f : 0.0f;
}

void demo_mtx_perspective(MtxF m, f32 cot_half_fovy, f32 aspect, f32 near, f32 far) {
    demo_mtx_identity(m);
    m[0][0] = cot_half_fovy / aspect;
    m[1][1] = cot_half_fovy;
    m[2][2] = (near + far) / (near - far);
    /* Makes w equal -z, so z = -near lands at depth -1 and z = -far at +1 after the divide. */
    m[2][3] = -1.0f;
    m[3][2] = 2.0f * near * far / (near - far);
    m[3][3] = 0.0f;
}

void demo_mtx_translate(MtxF m, f32 x, f32 y, f32 z) {
    demo_mtx_identity(m);
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
}

void demo_mtx_rotate_x(MtxF m, f32 angle) {
    const f32 s = demo_sinf(angle), c = demo_cosf(angle);
    demo_mtx_identity(m);
    m[1][1] = c;
    m[1][2] = s;
    m[2][1] = -s;
    m[2][2] = c;
}

void demo_mtx_rotate_y(MtxF m, f32 angle) {
    const f32 s = demo_sinf(angle), c = demo_cosf(angle);
    demo_mtx_identity(m);
    m[0][0] = c;
    m[0][2] = -s;
    m[2][0] = s;
    m[2][2] = c;
}

void demo_mtx_mul(MtxF out, MtxF a, MtxF b) {
    MtxF r;
    s32 i, j, k;
    for (i = 0; i < 4; i++) {
        for (j = 0; j < 4; j++) {
            f32 sum = 0.0f;
            for (k = 0; k < 4; k++) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    }
    /* The product is gathered in r so that out may be a or b. */
    memcpy(out, r, sizeof(r));
}

void demo_mtx_to_fixed(Mtx* out, MtxF m) {
    s32 i, j;
    for (i = 0; i < 4; i++) {
        for (j = 0; j < 4; j++) {
            /* Elements must fit s16 whole parts; -1.5 becomes 0xFFFE8000, stored as whole -2 and
               frac 0x8000. */
            const s32 v = (s32)(m[i][j] * 65536.0f);
            out->whole[i][j] = (s16)(v >> 16);
            out->frac[i][j] = (u16)(v & 0xFFFF);
        }
    }
}
