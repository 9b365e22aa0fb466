/*
 * Reads the split-screen options from the environment, with settings passed in as the fallback.
 * On/off variables go through env_flag, whose tri-state result flag_or folds with the setting; the
 * layout and player 2's input have readers of their own. Text that can't be parsed is reported in
 * one line and replaced by a fallback, so these readers return a usable value for bad input too.
 */
#include "zephlyn/input/split.h"
#include "kelo_base/ascii.h"

#include "kelo_base/debug_fmt.h"
#include "zephlyn/env.h"

#include <fmt/format.h>

#include <cstdio>

namespace zephlyn::input {
namespace {

void warn(const std::string& line) { opts::warn_once(line); }

using kelo::ascii_lower;

constexpr std::string_view GAMEPAD_PREFIX = "gamepad:";

}  // namespace

std::optional<bool> flag_word(std::string_view t) {
  if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
  if (t == "0" || t == "no" || t == "off" || t == "false") return false;
  return std::nullopt;
}

opts::Flag env_flag(std::string_view name) {
  const std::optional<std::string> v = env::text(name);
  if (!v) return opts::Flag::Unset;
  // The trimmed text is a view into v, so v has to stay alive until the warning has been
  // formatted.
  const std::string_view t = opts::trim(*v);
  if (const std::optional<bool> b = flag_word(t)) return *b ? opts::Flag::On : opts::Flag::Off;
  warn(fmt::format("[input] {}={} not understood (use 1 or 0); ignoring", name, kelo::dbg(t)));
  return opts::Flag::Unset;
}

opts::Flag env_splitscreen() { return env_flag("KELO_SPLITSCREEN"); }

bool flag_or(opts::Flag flag, std::optional<bool> setting) {
  switch (flag) {
    case opts::Flag::On: return true;
    case opts::Flag::Off: return false;
    case opts::Flag::Unset: break;
  }
  return setting.value_or(false);
}

SplitLayout split_layout(const std::optional<std::string>& setting) {
  if (const std::optional<std::string> v = env::text("KELO_SPLIT_LAYOUT")) {
    if (const std::optional<SplitLayout> l = parse_split_layout(*v)) return *l;
    warn(fmt::format("[input] KELO_SPLIT_LAYOUT={} not understood (use tb or lr); ignoring", kelo::dbg(*v)));
  }
  // A setting that does not parse falls through to top/bottom without a message; only the variable
  // is reported.
  if (setting)
    if (const std::optional<SplitLayout> l = parse_split_layout(*setting)) return *l;
  return SplitLayout::TopBottom;
}

std::optional<PlayerTwoInput> parse_p2_input(std::string_view text) {
  const std::string_view t = opts::trim(text);
  // Lower-casing ASCII keeps every byte offset, so the prefix found in low can be cut from t,
  // where the name still has its own case.
  const std::string low = ascii_lower(t);
  if (low == "keyboard") return PlayerTwoInput::keyboard();
  if (low == "gamepad") return PlayerTwoInput::any_gamepad();
  if (low == "ble") return PlayerTwoInput::ble();
  if (!low.starts_with(GAMEPAD_PREFIX)) return std::nullopt;
  const std::string_view rest = opts::trim(t.substr(GAMEPAD_PREFIX.size()));
  const auto [name, ordinal] = split_pad_name(rest);
  // An ordinal of 1 is dropped so that the text matches pad_label, which writes none for the first
  // pad: "Pad#1" is kept as "Pad", while "Pad#2" stays whole.
  const std::string_view kept = ordinal == 1u ? name : rest;
  // The kept text needs a name part: neither empty nor only "#" and an ordinal.
  if (split_pad_name(kept).first.empty()) return std::nullopt;
  return PlayerTwoInput::gamepad(std::string(kept));
}

PlayerTwoInput configured_p2_input(const std::optional<std::string>& setting) {
  std::optional<std::string> taken;
  // A blank variable gives way to the setting without a message, but a blank setting is taken as
  // it is, fails to parse and is reported below.
  if (std::optional<std::string> v = env::text("KELO_P2_INPUT"); v && !opts::trim(*v).empty())
    taken = std::string(opts::trim(*v));
  else if (setting) taken = *setting;
  if (!taken) return PlayerTwoInput::any_gamepad();
  if (std::optional<PlayerTwoInput> p = parse_p2_input(*taken)) return *p;
  warn(
      fmt::format("[input] KELO_P2_INPUT={} not understood (use keyboard, gamepad, gamepad:<name> or ble); "
                  "using gamepad",
                  kelo::dbg(*taken)));
  return PlayerTwoInput::any_gamepad();
}

std::string pad_label(std::string_view name, uint64_t ordinal) {
  // Ordinals 0 and 1 both give the bare name; "Pad" with 2 gives "Pad#2", a form that
  // parse_p2_input accepts after "gamepad:".
  if (ordinal <= 1) return std::string(name);
  return fmt::format("{}#{}", name, ordinal);
}

}  // namespace zephlyn::input
