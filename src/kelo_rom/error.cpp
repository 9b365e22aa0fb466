#include "kelo_rom/error.h"

#include <cstring>

namespace kelo_rom {

std::string Error::text() const {
  std::string out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i) out += ": ";
    out += chain[i];
  }
  return out;
}

Error&& Error::context(std::string text) && {
  chain.insert(chain.begin(), std::move(text));
  return std::move(*this);
}

Error& Error::context(std::string text) & {
  chain.insert(chain.begin(), std::move(text));
  return *this;
}

Error io_error(std::string what, int errnum) {
  return Error{{std::move(what), std::strerror(errnum)}, true};
}

Error io_error(std::string what, std::string cause) {
  return Error{{std::move(what), std::move(cause)}, true};
}

std::string display_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // no overlong forms and no surrogates
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      len = (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi && cont(i + 2)) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      len = (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi && cont(i + 2) && cont(i + 3)) ? 4 : 0;
    }
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // one replacement for the longest valid-looking prefix of a broken sequence
      std::size_t skip = 1;
      if (c >= 0xC2 && c <= 0xF4) {
        std::size_t want = c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        if (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
          skip = 2;
          while (skip < want && cont(i + skip)) ++skip;
        }
      }
      i += skip;
    }
  }
  return out;
}

}  // namespace kelo_rom
