/* The C run time the host provides. */
#ifndef MATH_H
#define MATH_H

float powf(float x, float y);
float sqrtf(float x);

#endif
