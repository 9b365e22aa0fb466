// UTF-8 and Unicode white space, as every reader of outside text (options, settings, messages) sees
// them: well-formed shortest-form sequences only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo {

// The length of the sequence that starts at s[i] (i < s.size()) with its code point in cp, or 0 when
// the bytes there are not well-formed UTF-8.
size_t utf8_decode(std::string_view s, size_t i, char32_t& cp);
bool is_utf8(std::string_view s);
// s with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// s without white space at either end; an ill-formed sequence stops the trimming on its side.
std::string_view trim_white_space(std::string_view s);

}  // namespace kelo
