/*
 * Converts arrays of records in place by reversing the bytes of their multi-byte fields. kelo_swap
 * parses the layout text into a list of runs, checks that the runs add up to the stride, and then
 * applies the same list to each element. A refused layout ends in kelo::panic before a byte is
 * changed. Nothing records that a record has been swapped, and a second call with the same
 * arguments restores the former order.
 */
#include "kelo_platform/swap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kelo_base/debug_fmt.h"
#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/services.h"

namespace {

// One run of equal fields: "3h" is size 2, count 3, and covers 6 bytes.
struct Field {
  std::uint64_t size;   // 1, 2, 4 or 8 bytes
  std::uint64_t count;  // repeats
};

// The debug form of one character: single-quoted, with the escapes of the string form.
std::string debug_char(std::string_view ch) {
  std::string quoted = kelo::debug_string(ch);
  std::string body = quoted.substr(1, quoted.size() - 2);
  std::string out = "'";
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The string form escapes a double quote, which needs no backslash between single quotes; the
    // single quote needs one instead.
    if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '"') {
      out += '"';
      ++i;
    } else if (body[i] == '\'') {
      out += "\\'";
    } else {
      out += body[i];
    }
  }
  return out + "'";
}

// Length of the UTF-8 sequence that starts with byte c (the text is known to be valid).
std::size_t sequence_length(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

std::vector<Field> parse_layout(std::string_view layout) {
  std::vector<Field> fields;
  std::uint64_t pending = 0;
  bool digits = false;
  for (std::size_t i = 0; i < layout.size();) {
    const char c = layout[i];
    if (c >= '0' && c <= '9') {
      // A count too large for any element saturates; the coverage check then refuses it.
      if (__builtin_mul_overflow(pending, 10, &pending) ||
          __builtin_add_overflow(pending, static_cast<std::uint64_t>(c - '0'), &pending)) {
        pending = UINT64_MAX;
      }
      digits = true;
      ++i;
      continue;
    }
    // A space does not end a count: "2 h" means "2h", and "1 2h" means "12h".
    if (c == ' ') {
      ++i;
      continue;
    }
    std::uint64_t size = 0;
    switch (c) {
      case 'b': size = 1; break;
      case 'h': size = 2; break;
      case 'w': size = 4; break;
      case 'd': size = 8; break;
      default: {
        // Takes the whole UTF-8 character, so that the message does not cut one apart.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(c)), layout.size() - i);
        kelo::panic(
            fmt::format("kelo_swap: bad layout char {} in {}", debug_char(layout.substr(i, n)), kelo::dbg(layout)));
      }
    }
    // A missing count means 1, whereas a written 0 is kept and covers no bytes.
    fields.push_back(Field{size, digits ? pending : 1});
    pending = 0;
    digits = false;
    ++i;
  }
  if (digits) kelo::panic(fmt::format("kelo_swap: trailing count in {}", kelo::dbg(layout)));
  return fields;
}

void reverse(unsigned char* p, std::uint64_t n) { std::reverse(p, p + n); }

}  // namespace

extern "C" void kelo_swap(void* p, std::uint32_t count, std::uint32_t stride, const char* layout_text) {
  const std::string_view layout = layout_text ? layout_text : "";
  if (!kelo_platform::is_utf8(layout)) {
    kelo::panic(fmt::format("kelo_swap: layout {} is not UTF-8", kelo::dbg(layout)));
  }
  // With no elements a null p is accepted, but the layout is still parsed and checked below.
  if (count > 0) {
    if (p == nullptr) kelo::panic(fmt::format("kelo_swap: null pointer ({})", layout));
    if (kelo_platform::os::trace_enabled()) fmt::print(stderr, "[swap] {} stride {} count {}\n", layout, stride, count);
  }
  const std::vector<Field> fields = parse_layout(layout);
  std::uint64_t covered = 0;
  for (const Field& f : fields) {
    std::uint64_t bytes;
    // A sum that overflows becomes UINT64_MAX, which no 32-bit stride can equal, so the check
    // below refuses it. In the normal case "w2h4b" covers 4 + 4 + 4 = 12 bytes.
    if (__builtin_mul_overflow(f.size, f.count, &bytes) || __builtin_add_overflow(covered, bytes, &covered)) {
      covered = UINT64_MAX;
      break;
    }
  }
  // An empty layout would match stride 0 as 0 = 0, so that pair is refused separately.
  if (covered != stride || (stride == 0 && fields.empty())) {
    kelo::panic(fmt::format("kelo_swap: layout {} covers {} bytes, element is {}", kelo::dbg(layout), covered, stride));
  }
  auto* bytes = static_cast<unsigned char*>(p);
  // The 64-bit index makes e * stride a 64-bit product; with a 32-bit index it would wrap at 4 GB.
  for (std::uint64_t e = 0; e < count; ++e) {
    unsigned char* q = bytes + e * stride;
    for (const Field& f : fields) {
      if (f.size == 1) {
        q += f.count;
        continue;
      }
      for (std::uint64_t k = 0; k < f.count; ++k, q += f.size) reverse(q, f.size);
    }
  }
}
