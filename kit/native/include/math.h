/* Shadows the game's (empty) math.h: the functions come from the host's run time or the compiler's
 * built-ins. */
#ifndef MATH_H
#define MATH_H

float sqrtf(float x);
float sinf(float x);
float cosf(float x);
float powf(float x, float y);
static inline float fabsf(float x) { return __builtin_fabsf(x); }
double sqrt(double x);
double sin(double x);
double cos(double x);
static inline double fabs(double x) { return __builtin_fabs(x); }
double pow(double x, double y);

#endif
