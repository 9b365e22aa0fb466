// Helpers shared by the settings loader's and writer's sources; not part of the interface.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zephlyn::settings {

// A decimal unsigned number: digits with an optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
// A number of the [graphics] and [oled] number keys: integers and floats converted to f32, texts
// trimmed and read as decimal floats.
std::optional<float> number_f32(const toml::node& v);

}  // namespace zephlyn::settings

namespace zephlyn::settings {

// Whether two TOML values are the same: same kind and content, floats bit for bit with every NaN
// equal to every NaN (a file's "nan" must not make it differ from itself).
bool same_value(const toml::node& a, const toml::node& b);

}  // namespace zephlyn::settings
