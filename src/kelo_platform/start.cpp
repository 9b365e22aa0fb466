/*
 * Turns two environment variables into numeric start choices for the C code. parse splits the text
 * at colons, maps names to codes through the constant tables, checks the test number against the
 * limit for that class and vehicle, and hands the pilot field to parse_pilot. The C entries at the
 * end read the variables, report text that does not parse on stderr and return a value that means
 * no choice. kelo_direct_start is guarded by a process-wide flag, while kelo_p2_pilot_env keeps no
 * state.
 */
#include "kelo_platform/start.h"
#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelo_platform/services.h"
#include "kelo_sys/env.h"

namespace kelo_platform::start {

namespace {

// Several spellings may share one code, so these tables are searched by text and not indexed by
// code.
struct Name {
  std::string_view text;
  std::int32_t code;
};

constexpr std::array<Name, 9> CLASSES{
    {{"0", 0}, {"beginner", 0}, {"1", 1}, {"a", 1}, {"2", 2}, {"b", 2}, {"3", 3}, {"p", 3}, {"pilot", 3}}};
// Indexed by the class code for error texts, so its order must follow the codes in CLASSES.
constexpr std::array<std::string_view, 4> CLASS_NAMES{"beginner", "a", "b", "pilot"};

constexpr std::array<Name, 18> VEHICLES{{{"hg", 0},
                                         {"hangglider", 0},
                                         {"hang_glider", 0},
                                         {"rb", 1},
                                         {"rocketbelt", 1},
                                         {"rocket_belt", 1},
                                         {"gc", 2},
                                         {"gyrocopter", 2},
                                         {"cb", 3},
                                         {"cannonball", 3},
                                         {"sd", 4},
                                         {"skydiving", 4},
                                         {"sky_diving", 4},
                                         {"jh", 5},
                                         {"jumblehopper", 5},
                                         {"jumble_hopper", 5},
                                         {"pm", 6},
                                         {"plumeer", 6}}};
// Indexed by the vehicle code, so it must stay in step with VEHICLES and with the columns of
// TESTS.
constexpr std::array<std::string_view, 7> VEHICLE_NAMES{"hang glider", "rocket belt",   "gyrocopter", "cannonball",
                                                        "sky diving",  "jumble hopper", "plumeer"};

// The highest test number per class and vehicle; 0 = none.
constexpr std::int32_t TESTS[4][7] = {
    {1, 1, 1, 4, 1, 1, 4},
    {2, 2, 2, 4, 1, 1, 4},
    {3, 3, 3, 4, 1, 1, 4},
    {3, 3, 3, 0, 0, 0, 4},
};

constexpr std::array<Name, 7> PILOTS{
    {{"lark", 0}, {"goose", 1}, {"hawk", 2}, {"kiwi", 3}, {"ibis", 4}, {"robin", 5}, {"hooter", 5}}};

template <std::size_t N>
const Name* find(const std::array<Name, N>& names, std::string_view text) {
  // The comparison is exact, and the returned pointer goes into the caller's table, which must
  // outlive it; the tables here are constants.
  for (const Name& n : names) {
    if (n.text == text) return &n;
  }
  return nullptr;
}

// A 32-bit signed decimal: an optional sign, then digits only.
bool parse_i32(std::string_view s, std::int32_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Stopping above 2147483648 keeps v small enough that the next multiplication cannot overflow
    // 64 bits, however many digits follow. That one value beyond INT32_MAX is let through for the
    // minus sign: -2147483648 passes the range check below, +2147483648 does not.
    if (v > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

std::string_view trim(std::string_view s) { return kelo::trim_white_space(s); }

}  // namespace

std::string debug_text(const Start& s) {
  return fmt::format("Start {{ file: {}, class: {}, vehicle: {}, test: {}, pilot: {} }}", s.file, s.cls, s.vehicle,
                     s.test, s.pilot);
}

kelo::Result<std::int32_t> parse_pilot(std::string_view text) {
  // The error text quotes this trimmed, lower-cased key and not the text as given.
  const std::string key = kelo::ascii_lower(trim(text));
  if (const Name* p = find(PILOTS, key)) return p->code;
  return kelo::unexpected(
      fmt::format("unknown pilot `{}` (lark, goose, hawk, kiwi, ibis, robin)", kelo::printable(key)));
}

kelo::Result<Start> parse(std::string_view text) {
  std::vector<std::string_view> parts;
  // Yields one part more than there are colons, empty parts included: "a:hg:1:" has four parts,
  // and its empty pilot is then refused as unknown.
  for (std::size_t from = 0;;) {
    const std::size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 5) {
    return kelo::unexpected("expected <class>:<vehicle>:<test>[:<pilot>[:<file>]]");
  }
  Start s;
  // Class and vehicle are matched exactly as written, without the trimming and lower-casing that
  // the pilot gets, so "A:hg:1" is refused.
  const Name* cls = find(CLASSES, parts[0]);
  if (!cls)
    return kelo::unexpected(fmt::format("unknown class `{}` (beginner, a, b, pilot)", kelo::printable(parts[0])));
  s.cls = cls->code;
  const Name* veh = find(VEHICLES, parts[1]);
  if (!veh)
    return kelo::unexpected(
        fmt::format("unknown vehicle `{}` (hg, rb, gc, cb, sd, jh, pm)", kelo::printable(parts[1])));
  s.vehicle = veh->code;
  // Both codes come from the tables above, which keeps the indexes within 4 by 7; a new code there
  // needs a new row or column here.
  const std::int32_t highest = TESTS[s.cls][s.vehicle];
  std::int32_t test = 0;
  if (!parse_i32(parts[2], test) || test < 1 || test > highest) {
    // A limit of 0 refuses any number, and the message then says there are no tests: "pilot:cb:1"
    // ends in the second error, while "a:hg:3" gets the range 1-2.
    if (highest > 0) {
      return kelo::unexpected(
          fmt::format("class {} {} has tests 1-{}", CLASS_NAMES[s.cls], VEHICLE_NAMES[s.vehicle], highest));
    }
    return kelo::unexpected(fmt::format("class {} has no {} tests", CLASS_NAMES[s.cls], VEHICLE_NAMES[s.vehicle]));
  }
  // Stored 0-based: "b:rb:3:hawk:2" gives class 2, vehicle 1, test 2, pilot 2 and file 1.
  s.test = test - 1;
  // A pilot or file that is left out keeps the default of Start, 0.
  if (parts.size() >= 4) {
    auto pilot = parse_pilot(parts[3]);
    if (!pilot) return kelo::unexpected(std::move(pilot).error());
    s.pilot = *pilot;
  }
  if (parts.size() == 5) {
    if (parts[4] == "1") {
      s.file = 0;
    } else if (parts[4] == "2") {
      s.file = 1;
    } else {
      return kelo::unexpected(fmt::format("bad file `{}` (1 or 2)", kelo::printable(parts[4])));
    }
  }
  return s;
}

}  // namespace kelo_platform::start

namespace {
std::atomic<bool> g_started{false};
}

extern "C" int kelo_direct_start(std::int32_t* file, std::int32_t* cls, std::int32_t* veh, std::int32_t* test,
                                 std::int32_t* pilot) {
  // The flag is taken before the variable is read, so a missing or refused value also uses up the
  // single attempt. The atomic exchange lets just one of several concurrent callers through.
  if (g_started.exchange(true)) return 0;
  const std::optional<std::string> raw = kelo_sys::env::get("KELO_START");
  // Text that is not UTF-8 is dropped without a message.
  if (!raw || !kelo_platform::is_utf8(*raw)) return 0;
  const std::string_view value = *raw;
  auto s = kelo_platform::start::parse(value);
  // The out parameters are written only after a successful parse, so a return of 0 leaves the
  // caller's values as they were.
  if (!s) {
    fmt::print(stderr, "[start] ignoring KELO_START={}: {}\n", kelo::printable(value), s.error());
    return 0;
  }
  fmt::print(stderr, "[start] KELO_START={} \u2192 {}\n", kelo::printable(value), kelo_platform::start::debug_text(*s));
  *file = s->file;
  *cls = s->cls;
  *veh = s->vehicle;
  *test = s->test;
  *pilot = s->pilot;
  return 1;
}

extern "C" int kelo_p2_pilot_env() {
  const std::optional<std::string> raw = kelo_sys::env::get("KELO_P2_PILOT");
  // -1 lies outside the pilot codes 0-5, so the caller can tell it from a choice.
  if (!raw || !kelo_platform::is_utf8(*raw)) return -1;
  auto pilot = kelo_platform::start::parse_pilot(*raw);
  if (!pilot) {
    fmt::print(stderr, "[start] ignoring KELO_P2_PILOT: {}\n", pilot.error());
    return -1;
  }
  return *pilot;
}
