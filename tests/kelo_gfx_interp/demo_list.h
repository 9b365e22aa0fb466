/* A demo-style frame's display list, written in C with the demo's gbi.h. */
#ifndef KELO_TEST_DEMO_LIST_H
#define KELO_TEST_DEMO_LIST_H

#include <stddef.h>

#include "libultra/gbi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the test places the frame's data (console addresses of a byte-array memory). */
#define DEMO_FRAMEBUFFER 0x00100000u
#define DEMO_DEPTHBUFFER 0x00140000u
#define DEMO_ASSETS 0x00020000u    /* segment 6 */
#define DEMO_VIEWPORT_OFF 0x0000u  /* Vp */
#define DEMO_PERSP_OFF 0x0040u     /* Mtx: perspective projection */
#define DEMO_MODEL_OFF 0x0080u     /* Mtx: modelview */
#define DEMO_QUAD_OFF 0x0100u      /* 4 Vtx */
#define DEMO_TEXTURE_OFF 0x0200u   /* 16 x 16 RGBA16 */
#define DEMO_STATIC_DL_OFF 0x0800u /* the static list below is copied here */

/* The static material list (ends with G_ENDDL), called through segment 6. */
extern const Gfx demo_hud_material[];
extern const size_t demo_hud_material_len;

/* Writes the frame's dynamic list at out (at least 128 commands); returns the command count. */
size_t demo_build_frame(Gfx* out);

#ifdef __cplusplus
}
#endif

#endif
