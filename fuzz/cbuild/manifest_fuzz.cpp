// The manifest parser over arbitrary text: what it accepts keeps the manifest's invariants, and the
// digest rule ignores CR bytes.
#include "kelo_cbuild/manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kf = kelo_cbuild::fetch;

static bool lower_hex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = kf::Manifest::parse(text);
  if (m) {
    if (!lower_hex(m->commit, 40)) std::abort();
    for (const auto& f : m->files) {
      if (!lower_hex(f.digest, 64) || !kf::is_safe_path(f.path)) std::abort();
    }
  } else if (m.error().empty()) {
    std::abort();
  }
  std::string without_cr;
  for (char c : text) {
    if (c != '\r') without_cr += c;
  }
  if (kf::file_sha256(text) != kf::file_sha256(without_cr)) std::abort();
  return 0;
}
