/* The C run time the host provides. The console's `long` is 32 bits, so ldiv works on s32. */
#ifndef STDLIB_H
#define STDLIB_H

#include <ultratypes.h>

typedef struct {
    s32 quot;
    s32 rem;
} ldiv_t;

ldiv_t ldiv(s32 num, s32 denom);

#endif
