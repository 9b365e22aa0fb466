// The patch language over arbitrary bytes: the input up to its first NUL is an ops text, the rest a
// file. Every section that applies gives a text in one line ending that ends with it, which applying
// no ops leaves as it is.
#include "kelo_cbuild/ops.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view ops_text = input.substr(0, nul);
  const std::string_view file = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  auto sections = kelo_cbuild::ops::parse(ops_text);
  if (!sections) return 0;
  (void)kelo_cbuild::ops::check_patch_set(ops_text);
  for (const auto& s : *sections) {
    auto out = kelo_cbuild::ops::apply(file, s.ops);
    if (!out) continue;
    const bool crlf = out->find("\r\n") != std::string::npos;
    if (out->empty() || out->back() != '\n' || (crlf && !out->ends_with("\r\n"))) std::abort();
    auto again = kelo_cbuild::ops::apply(*out, std::span<const kelo_cbuild::ops::Op>());
    if (!again || *again != *out) std::abort();
  }
  return 0;
}
