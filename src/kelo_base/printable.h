// Text from outside the program as the program shows it: a path, or a value taken from a file, the
// environment or the command line, in a printed line, a log or a screen.
//
//   kelo::printable("rom\x1b.z64")     -> rom\x1b.z64      (the ESC byte as the four characters \x1b)
//   kelo::printable("rom\\x1b.z64")    -> rom\\x1b.z64     (a backslash doubled: told apart from the above)
//   kelo::printable("caf\xc3\xa9")     -> café             (UTF-8 that is neither a control nor bidi, as it is)
//
// Each control character (C0, DEL and C1), each bidirectional control (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) and each byte that is not UTF-8 is written as \xNN, every byte of a
// multi-byte one; a backslash is written \\. Nothing else changes, so a plain text or path is shown
// as it is, and a name can neither clear the terminal, nor start a line of its own, nor turn the text
// around it. A text longer than SHOWN_BYTES is shown cut, with its length:
//
//   kelo::printable(std::string(5000000, 'a'))  -> aaaa…a… (5000000 bytes)   (4096 of the a's)
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo {

// The characters that are never shown as they are: the controls and the bidirectional controls.
bool shown_escaped(char32_t cp);

// The most bytes of one text from outside that a line shows, so that a value of megabytes (a name in
// kelo.toml, say) cannot make a line of megabytes: a longer text is shown up to the end of the last
// whole character within them, then "…" and its length. It is a path's longest (PATH_MAX): a path the
// system takes is always shown whole.
inline constexpr std::size_t SHOWN_BYTES = 4096;
// How many of the text's first bytes are shown: all of them, or those of a cut text.
std::size_t shown_bytes(std::string_view text);
// What follows a cut text after its "…" (and its closing quote when it is quoted): " (5000000 bytes)".
std::string cut_length(std::size_t bytes);

std::string printable(std::string_view text);
inline std::string printable(const std::string& text) { return printable(std::string_view(text)); }
inline std::string printable(const char* text) { return printable(std::string_view(text)); }
std::string printable(const std::filesystem::path& path);

// A tool's output as a log keeps it, built on the same rule: line breaks and tabs stay, and so does a
// backslash (a compiler's messages quote C text full of them); every other control, bidirectional
// control and byte that is not UTF-8 is written as \xNN.
std::string printable_output(std::string_view bytes);

}  // namespace kelo
