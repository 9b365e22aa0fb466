/* Shadows the game's stdlib.h, whose size_t is 32-bit: div, abs and ldiv at host width. */
#ifndef STDLIB_H
#define STDLIB_H

#ifndef NULL
#define NULL 0
#endif

typedef struct {
    int quot;
    int rem;
} div_t;

static inline int abs(int n) { return n < 0 ? -n : n; }
static inline div_t div(int n, int d) {
    div_t r;
    r.quot = n / d;
    r.rem = n % d;
    return r;
}

#if defined(_WIN32)
/* A 32-bit long: the host serves ldiv. */
typedef struct {
    long quot;
    long rem;
} ldiv_t;
long labs(long n);
ldiv_t ldiv(long n, long d);
#else
/* A 64-bit long: the game's callers keep the results in 32-bit variables. */
typedef struct {
    int quot;
    int rem;
} ldiv_t;
static inline ldiv_t ldiv(int n, int d) {
    ldiv_t r;
    r.quot = n / d;
    r.rem = n % d;
    return r;
}
#endif

#endif
