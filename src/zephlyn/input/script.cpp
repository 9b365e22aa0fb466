/*
 * Converts between script text and pad steps, and picks the steps that are due. parse_script_text
 * cuts the text into lines and each line into tokens, and stops at the first bad line. record_line
 * writes the same grammar from the same button table, so a recording can be parsed back.
 * advance_script walks the parsed steps with a position that the caller keeps, and relies on the
 * retrace order that the parser enforces.
 */
#include "zephlyn/input/script.h"
#include "kelo_base/ascii.h"
#include "kelo_base/debug_fmt.h"

#include "zephlyn/settings/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace zephlyn::input {
namespace {

// The text must be upper case, because the parser upper-cases a token before comparing.
struct Token {
  std::string_view text;
  uint16_t bit;
};
// In the order a recording writes them.
constexpr Token BUTTONS[] = {
    {"A", BTN_A},   {"B", BTN_B},   {"Z", BTN_Z},   {"START", BTN_START}, {"L", BTN_L},
    {"R", BTN_R},   {"CU", BTN_CU}, {"CD", BTN_CD}, {"CL", BTN_CL},       {"CR", BTN_CR},
    {"DU", BTN_DU}, {"DD", BTN_DD}, {"DL", BTN_DL}, {"DR", BTN_DR},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives none for an empty text, a sign or an overflow: 18446744073709551615 is the largest value
// accepted.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes one optional sign and one to four digits; the digit limit keeps the sum far from int
// overflow. The range is checked after the sign is applied, so -128 passes and 128 does not.
std::optional<int8_t> parse_axis(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s) || s.size() > 4) return std::nullopt;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (neg) v = -v;
  if (v < -128 || v > 127) return std::nullopt;
  return static_cast<int8_t>(v);
}

// A token as an error shows it: its debug form without the quotes (kelo::dbg: each control,
// bidirectional and invisible character and each byte that is not UTF-8 as \xNN, a backslash and a
// double quote after a backslash of their own).
std::string shown(std::string_view tok) {
  const std::string quoted = kelo::debug_string(tok);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

kelo::Result<InputScript> parse_script_text(std::string_view text) {
  InputScript script;
  uint64_t prev = 0;
  size_t line_no = 0;
  size_t at = 0;
  // The bound includes text.size() so that empty text still makes one round and gives an empty
  // script. "5 A\n" makes a second round with an empty line, which the check below drops.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    const bool last = end == text.size();
    at = end + 1;
    ++line_no;
    if (last && line.empty() && line_no > 1) break;  // the text's final newline ends the last line
    auto fail = [&](const std::string& msg) { return kelo::unexpected(fmt::format("line {}: {}", line_no, msg)); };

    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = settings::trim(line);
    if (line.empty()) {
      if (last) break;
      continue;
    }
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && is_space(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      if (j > i) tokens.push_back(line.substr(i, j - i));
      i = j;
    }

    const std::string_view first = tokens[0];
    uint64_t retrace = 0;
    if (first.starts_with('+')) {
      const std::optional<uint64_t> n = parse_u64(first.substr(1));
      // Tested by subtraction, because prev + *n could wrap round to a small retrace.
      if (!n || *n > std::numeric_limits<uint64_t>::max() - prev)
        return fail(fmt::format("bad retrace `{}`", shown(first)));
      retrace = prev + *n;
    } else {
      const std::optional<uint64_t> n = parse_u64(first);
      if (!n) return fail(fmt::format("bad retrace `{}`", shown(first)));
      retrace = *n;
    }
    // Equal retraces are allowed; when both steps are due, the later line wins.
    if (retrace < prev) return fail(fmt::format("retrace {} goes backwards", retrace));

    // Each step starts neutral instead of inheriting the one before: after "120 A", a bare "140"
    // releases A.
    ScriptStep step{retrace, 0, 0, 0};
    for (size_t t = 1; t < tokens.size(); ++t) {
      const std::string tok = kelo::ascii_upper(tokens[t]);
      if (tok == "STICK") {
        if (t + 1 == tokens.size()) return fail("stick needs X,Y");
        // The pair is a single token, so "stick 80, 0" fails with an empty y. A second STICK on
        // the line replaces the first, while buttons add up.
        const std::string_view xy = tokens[++t];
        const size_t comma = xy.find(',');
        std::optional<int8_t> x, y;
        if (comma != std::string_view::npos) {
          x = parse_axis(xy.substr(0, comma));
          y = parse_axis(xy.substr(comma + 1));
        }
        if (!x || !y) return fail(fmt::format("bad stick `{}`", shown(xy)));
        step.stick_x = *x;
        step.stick_y = *y;
        continue;
      }
      bool known = false;
      for (const Token& b : BUTTONS)
        if (tok == b.text) {
          step.buttons = static_cast<uint16_t>(step.buttons | b.bit);
          known = true;
          break;
        }
      if (!known) return fail(fmt::format("unknown token `{}`", shown(tok)));
    }
    script.steps.push_back(step);
    prev = retrace;
    if (last) break;
  }
  return script;
}

// A neutral state gives the retrace alone, which parses back as a release of everything. Bits
// without a table entry, such as 0x0040, are not written.
std::string record_line(uint64_t retrace, PadState state) {
  std::string line = fmt::format("{}", retrace);
  for (const Token& b : BUTTONS)
    if (state.buttons & b.bit) {
      line += ' ';
      line += b.text;
    }
  if (state.stick_x != 0 || state.stick_y != 0) line += fmt::format(" stick {},{}", state.stick_x, state.stick_y);
  line += '\n';
  return line;
}

// Stops at the first step not yet due, so the steps must be sorted. With steps at 10, 12 and 20,
// retrace 15 gives the state of 12 and leaves pos at 2. None means no change, not a neutral pad.
std::optional<PadState> advance_script(const InputScript& script, size_t& pos, uint64_t retrace) {
  std::optional<PadState> applied;
  while (pos < script.steps.size() && script.steps[pos].retrace <= retrace) {
    applied = script.steps[pos].state();
    ++pos;
  }
  return applied;
}

}  // namespace zephlyn::input
