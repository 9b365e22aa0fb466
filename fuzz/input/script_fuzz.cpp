// The input script parser over arbitrary bytes: it either gives steps with non-decreasing retraces,
// each of which reads back from its recording line, or a "line N: ..." error.
#include "zephlyn/input/script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelo::Result<zephlyn::input::InputScript> script = zephlyn::input::parse_script_text(text);
  if (!script) {
    if (!script.error().starts_with("line ")) std::abort();
    return 0;
  }
  uint64_t prev = 0;
  for (const zephlyn::input::ScriptStep& s : script->steps) {
    if (s.retrace < prev) std::abort();
    prev = s.retrace;
    const auto back = zephlyn::input::parse_script_text(zephlyn::input::record_line(s.retrace, s.state()));
    if (!back || back->steps.size() != 1 || back->steps[0] != s) std::abort();
  }
  return 0;
}
