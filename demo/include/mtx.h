/* Float matrices for the demo's 3-D part and their console fixed-point form (mtx.c). Row vectors:
 * a point p becomes p * M, so a * b applies a first. */
#ifndef DEMO_MTX_H
#define DEMO_MTX_H

#include <ultra64.h>
#include <gbi.h>

typedef f32 MtxF[4][4];

/* sin and cos of an angle in radians, to about 1e-5 (the run time has no trigonometry). */
f32 demo_sinf(f32 x);
f32 demo_cosf(f32 x);

void demo_mtx_identity(MtxF m);
/* cot_half_fovy = 1 / tan(vertical field of view / 2); aspect = width / height. */
void demo_mtx_perspective(MtxF m, f32 cot_half_fovy, f32 aspect, f32 near, f32 far);
void demo_mtx_translate(MtxF m, f32 x, f32 y, f32 z);
void demo_mtx_rotate_x(MtxF m, f32 angle);
void demo_mtx_rotate_y(MtxF m, f32 angle);
/* out = a * b; out may be a or b. */
void demo_mtx_mul(MtxF out, MtxF a, MtxF b);
/* The s15.16 console form. */
void demo_mtx_to_fixed(Mtx* out, MtxF m);

#endif
