// The C run time of the game module: the six C functions of the host table. They are the program's
// own implementations (never the system C library's), so that every machine runs the same code; they
// have their own C++ names so that they do not replace the C library of the program itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo_platform::crt {

// The module's ldiv_t: the console's `long` is 32 bits.
struct Ldiv {
  std::int32_t quot;
  std::int32_t rem;
};

// Truncating 32-bit division; a divisor of 0 or INT32_MIN / -1 stops the process at once (the C
// caller cannot be unwound from here).
Ldiv ldiv(std::int32_t a, std::int32_t b);
void* memcpy(void* dst, const void* src, std::size_t n);
void* memset(void* dst, int c, std::size_t n);
std::size_t strlen(const char* s);
// Correctly rounded single-precision square root.
float sqrtf(float x);
// The C standard's powf, computed the same way on every machine and at every optimisation level.
float powf(float x, float y);

}  // namespace kelo_platform::crt
