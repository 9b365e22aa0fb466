/* Shadows the game's stddef.h: host pointer-difference type and the compiler's offsetof. */
#ifndef STDDEF_H
#define STDDEF_H

#include "PR/ultratypes.h"

typedef __PTRDIFF_TYPE__ ptrdiff_t;
#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
