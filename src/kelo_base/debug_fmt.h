// Text forms shared by every message of the program.
//
// Messages are compared byte for byte, so the "debug" forms used in them are fixed here once:
//   kelo::dbg("a\"b\n")      -> "a\"b\x0a" quoted: a double quote as \", everything else as
//                               kelo::printable shows it (a backslash doubled, each control character,
//                               bidirectional control and byte that is not UTF-8 as \xNN), and the
//                               invisible characters (zero-width ones, a soft hyphen, ...) as \xNN too;
//                               a text longer than kelo::SHOWN_BYTES cut: "aaaa…" (5000000 bytes)
//   kelo::dbg(optional<T>)   -> Some(<debug of T>) or None
//   kelo::dbg(1.0)           -> 1.0   (shortest round trip; exponent form below 1e-4 and from 1e16)
//   kelo::disp(1.0)          -> 1     (shortest round trip, never an exponent)
// Hexadecimal uses fmt's own "{:#x}" (0x and lower-case digits).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelo {

std::string debug_string(std::string_view s);
std::string debug_float(double v);
std::string debug_float(float v);
std::string display_float(double v);
std::string display_float(float v);

namespace detail {
struct DebugText {
  std::string text;
};
}  // namespace detail

inline detail::DebugText dbg(std::string_view s) { return {debug_string(s)}; }
inline detail::DebugText dbg(const char* s) { return {debug_string(s)}; }
inline detail::DebugText dbg(const std::string& s) { return {debug_string(s)}; }
inline detail::DebugText dbg(double v) { return {debug_float(v)}; }
inline detail::DebugText dbg(float v) { return {debug_float(v)}; }
inline detail::DebugText dbg(bool v) { return {v ? "true" : "false"}; }
template <class T>
requires std::is_integral_v<T> detail::DebugText dbg(T v) { return {fmt::format("{}", v)}; }
template <class T>
detail::DebugText dbg(const std::optional<T>& v) {
  if (!v) return {"None"};
  return {"Some(" + dbg(*v).text + ")"};
}
inline detail::DebugText disp(double v) { return {display_float(v)}; }
inline detail::DebugText disp(float v) { return {display_float(v)}; }

}  // namespace kelo

template <>
struct fmt::formatter<kelo::detail::DebugText> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kelo::detail::DebugText& d, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(d.text, ctx);
  }
};
