// The text module: UTF-8 as every reader of outside text (options, settings, file names, messages,
// the game's C strings) sees it, with one decoder and one replacement policy; Unicode white space and
// lower-casing.
//
// Well-formed means shortest form, no surrogates, nothing above U+10FFFF. Where bytes are not
// well-formed, each maximal subpart (the longest start of a sequence that could still have been
// well-formed, or else one byte) counts as one error: "\xE2\x82A" is one error and "A".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo {

// The length of the sequence that starts at s[i] (i < s.size()) with its code point in cp, or 0 when
// the bytes there are not well-formed UTF-8; then `bad` is the length of the maximal subpart (>= 1).
size_t utf8_decode(std::string_view s, size_t i, char32_t& cp, size_t& bad);
size_t utf8_decode(std::string_view s, size_t i, char32_t& cp);
bool is_utf8(std::string_view s);
// The text with each maximal subpart of ill-formed bytes replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& s, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// s without white space at either end; an ill-formed sequence stops the trimming on its side.
std::string_view trim_white_space(std::string_view s);

// A copy whose first character is replaced by its full Unicode lower-case mapping (one to three
// characters); the rest, and a text that does not start with a well-formed sequence, unchanged.
std::string lowercase_first(std::string_view text);
// Every character replaced by its full lower-case mapping; ill-formed bytes are copied as they are.
std::string lowercase(std::string_view text);

}  // namespace kelo
