/* The kit's replacement headers for the game's stddef.h and stdint.h, included as the game's sources
 * include them (the kit's include folder ahead of the game's): host-width pointer types and the
 * integer limits with their values and types. Compile-time checks only. */
#include "libc/stddef.h"
#include "libc/stdint.h"
#include "libc/stddef.h" /* guarded: a second include adds nothing */

struct kelo_libc_probe {
    char c;
    long long x;
};

_Static_assert(sizeof(ptrdiff_t) == sizeof(void*), "ptrdiff_t is host width");
_Static_assert(sizeof(intptr_t) == sizeof(void*) && sizeof(uintptr_t) == sizeof(void*), "intptr_t is host width");
_Static_assert((uintptr_t)-1 > 0 && (intptr_t)-1 < 0, "uintptr_t is unsigned, intptr_t signed");
_Static_assert(offsetof(struct kelo_libc_probe, x) == 8, "offsetof");
_Static_assert(INT8_MIN == -128 && INT8_MAX == 127 && UINT8_MAX == 255, "8-bit limits");
_Static_assert(INT16_MIN == -32768 && INT16_MAX == 32767 && UINT16_MAX == 65535, "16-bit limits");
_Static_assert(INT32_MIN == -2147483647 - 1 && INT32_MAX == 2147483647 && UINT32_MAX == 4294967295u, "32-bit limits");
_Static_assert(INT64_MAX == 9223372036854775807LL && INT64_MIN == -INT64_MAX - 1, "64-bit limits");
_Static_assert(UINT64_MAX == 18446744073709551615ULL && UINTPTR_MAX == UINT64_MAX, "unsigned 64-bit limits");
_Static_assert(INTPTR_MIN == INT64_MIN && INTPTR_MAX == INT64_MAX, "pointer limits");
_Static_assert(_Generic(INT32_MIN, int: 1, default: 0) && _Generic(UINT32_MAX, unsigned int: 1, default: 0),
               "32-bit limits have the 32-bit types");
_Static_assert(sizeof(u32) == 4 && sizeof(s16) == 2, "the console types come with them");

int kelo_libc_checked(void) { return (int)sizeof(ptrdiff_t); }
