// Text wrapped for the GUI layers: lines break at spaces only, so a name such as crash.log or
// kelogame.so is never split at its dot as Dear ImGui's own wrapping does.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace zephlyn::window {

// `text` with its lines no wider than `width` at `size` (points) in `font`: a line break replaces the
// run of spaces where a line ends; line breaks of the text stay. A word wider than `width` on its own
// is cut where it overflows, at a character boundary, as the only way to show it whole.
std::string wrap_at_spaces(const ImFont& font, float size, std::string_view text, float width);

}  // namespace zephlyn::window
