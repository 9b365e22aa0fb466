// Built with -fno-tree-loop-distribute-patterns (crt.cmake), so that the loops here never turn into
// calls of the system's memcpy and memset.
#include "kelo_platform/crt.h"

#include <fmt/format.h>
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "kelo_base/panic.h"

namespace kelo_platform::crt {

namespace {

[[noreturn]] void stop(std::string message, kelo::SourceLocation where = kelo::SourceLocation::current()) {
  kelo::PanicInfo info;
  info.file = where.file;
  info.line = where.line;
  info.column = where.column;
  info.message = std::move(message);
  info.thread = kelo::this_thread_name();
  kelo::report_panic(info);
  kelo::exit_now(kelo::EXIT_PANIC);
}

}  // namespace

Ldiv ldiv(std::int32_t a, std::int32_t b) {
  if (b == 0) stop(fmt::format("ldiv: division by zero ({} / 0)", a));
  if (a == INT32_MIN && b == -1) stop(fmt::format("ldiv: {} / -1 overflows", a));
  return Ldiv{a / b, a % b};
}

namespace {

inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void* memcpy(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (n <= 16) {
    // Two overlapping moves of the largest size that fits.
    if (n >= 8) {
      std::uint64_t a, b;
      __builtin_memcpy(&a, s, 8);
      __builtin_memcpy(&b, s + n - 8, 8);
      __builtin_memcpy(d, &a, 8);
      __builtin_memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      __builtin_memcpy(&a, s, 4);
      __builtin_memcpy(&b, s + n - 4, 4);
      __builtin_memcpy(d, &a, 4);
      __builtin_memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
      const unsigned char first = s[0], mid = s[n / 2], last = s[n - 1];
      d[0] = first;
      d[n / 2] = mid;
      d[n - 1] = last;
    }
    return dst;
  }
  if (n <= 64) {
    // Up to four 16-byte moves from both ends; every load happens before the first store.
    const __m128i a = load16(s), b = load16(s + n - 16);
    if (n > 32) {
      const __m128i c = load16(s + 16), e = load16(s + n - 32);
      store16(d + 16, c);
      store16(d + n - 32, e);
    }
    store16(d, a);
    store16(d + n - 16, b);
    return dst;
  }
  if (n >= 512) {
    // Large blocks: the string move, fast on every processor with enhanced rep movsb.
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
  }
  const __m128i tail0 = load16(s + n - 32), tail1 = load16(s + n - 16);
  unsigned char* const end = d + n;
  while (n > 32) {
    const __m128i a = load16(s), b = load16(s + 16);
    store16(d, a);
    store16(d + 16, b);
    d += 32;
    s += 32;
    n -= 32;
  }
  store16(end - 32, tail0);
  store16(end - 16, tail1);
  return dst;
}

void* memset(void* dst, int c, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto byte = static_cast<unsigned char>(c);
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) d[i] = byte;
    return dst;
  }
  if (n >= 512) {
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(byte) : "memory");
    return dst;
  }
  const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
  unsigned char* const end = d + n;
  while (n > 32) {
    store16(d, v);
    store16(d + 16, v);
    d += 32;
    n -= 32;
  }
  // 1 to 32 bytes are left; the last move may overlap bytes already set.
  if (n > 16) store16(d, v);
  store16(end - 16, v);
  return dst;
}

std::size_t strlen(const char* s) {
  // Aligned 16-byte loads never cross a page, so reading around the string's ends is safe.
  const auto start = reinterpret_cast<std::uintptr_t>(s);
  const auto* p = reinterpret_cast<const __m128i*>(start & ~std::uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(p), zero)));
  mask &= ~0u << (start & 15);
  while (mask == 0) {
    ++p;
    mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(p), zero)));
  }
  return reinterpret_cast<std::uintptr_t>(p) + static_cast<unsigned>(__builtin_ctz(mask)) - start;
}

float sqrtf(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

}  // namespace kelo_platform::crt
