// The kelo.toml loader: every case is a file text, the exact lines it prints and the fields it
// gives.
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zephlyn/settings/settings.h"

namespace zs = zephlyn::settings;
using zephlyn::PerfCorner;

namespace {

// Pairs the settings with the lines printed while they were read, so that a test can check both
// results of one load.
struct Loaded {
  zs::Settings s;
  std::vector<std::string> lines;
};

// The sink takes the place of the default one, stderr, and appends to l.lines while from_text
// runs. It holds l by reference, so the lines are complete once from_text has returned.
Loaded load(std::string_view text) {
  Loaded l;
  l.s = zs::from_text(text, [&](const std::string& line) { l.lines.push_back(line); });
  return l;
}

// Builds the line of a refused value: warn("graphics", "5", "must be a [graphics] table") gives
// "[config] kelo.toml: graphics = 5 (must be a [graphics] table); ignored". The value has to be
// given as the loader shows it, with the quotes and escapes it prints, which may differ from how
// the file writes it.
std::string warn(std::string_view key, std::string_view value, std::string_view hint) {
  return "[config] kelo.toml: " + std::string(key) + " = " + std::string(value) + " (" + std::string(hint) +
         "); ignored";
}

// A null check means that the lines are the whole expectation apart from the ignored keys, which
// run() works out by itself.
struct Case {
  const char* name;
  std::string toml;
  std::vector<std::string> lines;  // exactly these, in order
  std::function<void(const zs::Settings&)> check;
};

// Loads each text once and compares the whole list of lines, so a missing, extra or reordered
// warning fails the case. The expected ignored keys are taken out of the expected lines and need
// not be listed. This fits warnings about single keys only: a failure of the whole file prints a
// line but leaves ignored_keys empty, so those tests call load() themselves.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The cases share the same expectation lines, so a failure can be told apart only by the name
    // added here.
    SCOPED_TRACE(c.name);
    Loaded l = load(c.toml);
    EXPECT_EQ(l.lines, c.lines);
    // Every warning's full key is collected, in order.
    std::vector<std::string> keys;
    for (const std::string& line : c.lines) {
      // The key lies between the first ": " and the first " = ", so "[config] kelo.toml:
      // input.gamepad.odd key = 1 (...)" gives "input.gamepad.odd key", space included. A key that
      // is printed escaped would come out in its escaped form and not match the raw one in
      // ignored_keys.
      const auto start = line.find(": ") + 2;
      keys.push_back(line.substr(start, line.find(" = ") - start));
    }
    EXPECT_EQ(l.s.ignored_keys, keys);
    // An empty std::function throws when called, hence the test for it first.
    if (c.check) c.check(l.s);
  }
}

// An empty text is a valid file and prints nothing, while a text that can't be read or parsed
// prints one line. In each case the settings are equal to a default-built Settings.
TEST(SettingsLoader, WholeFileFailuresGiveDefaults) {
  const zs::Settings defaults;
  EXPECT_TRUE(load("").lines.empty());
  EXPECT_EQ(load("").s, defaults);

  // The msaa line before the bad bytes is valid on its own. The comparison with the defaults
  // therefore shows that the text is refused as a whole, not read up to the bad byte.
  Loaded bad_utf8 = load("[graphics]\nmsaa = 4\nrom = \"\xff\xfe\"\n");
  EXPECT_EQ(bad_utf8.lines, std::vector<std::string>{
                                "[config] can't read kelo.toml (stream did not contain valid UTF-8); using defaults"});
  EXPECT_EQ(bad_utf8.s, defaults);

  // Nothing is taken from the part before the error.
  Loaded syntax = load("[graphics]\nmsaa = 4\nvsync = = true\n");
  // ASSERT rather than EXPECT, as the checks below index lines[0], which doesn't exist if nothing
  // was printed.
  ASSERT_EQ(syntax.lines.size(), 1u);
  EXPECT_TRUE(syntax.lines[0].starts_with("[config] kelo.toml: ")) << syntax.lines[0];
  EXPECT_TRUE(syntax.lines[0].ends_with("; using defaults")) << syntax.lines[0];
  // The second "=" stands on the third line of the text. The rest of the message is the parser's
  // own wording, so only its frame and the position are checked here.
  EXPECT_NE(syntax.lines[0].find("line 3"), std::string::npos) << syntax.lines[0];
  EXPECT_EQ(syntax.s, defaults);
  // ignored_keys is for single values that were refused; a syntax error names no key and adds
  // nothing to it.
  EXPECT_TRUE(syntax.s.ignored_keys.empty());
}

// What the reader's error quotes of the file, in its own notation or as it stands: each control (a
// line break among them), bidirectional control and backslash is shown the one way every text from
// outside is, so that the file can neither clear the terminal nor forge a line nor turn the text around.
TEST(SettingsLoader, AParseErrorShowsWhatItQuotesOfTheFileEscaped) {
  // The expected lines are raw strings, so a backslash in them is a printed backslash: '\x1b'
  // stands for four printed characters, not for one ESC. The texts are ordinary strings, in which
  // the compiler turns the same escape into the control byte itself.
  const struct {
    std::string text, line;
  } cases[] = {
      // The reader's own escapes of C0 controls and DEL, turned back and escaped as every text is.
      {"a = 1\x1b[2J\n", R"(Error while parsing decimal integer: expected digit, saw '\x1b' at line 1, column 6)"},
      {"a = 1\x7f\n", R"(Error while parsing decimal integer: expected digit, saw '\x7f' at line 1, column 6)"},
      // What it quotes as it stands: a bidirectional control and a C1 control.
      {"a = 1\xe2\x80\xae\n",
       R"(Error while parsing decimal integer: expected digit, saw '\xe2\x80\xae' at line 1, column 6)"},
      {"\xc2\x9b = 1\n",
       R"(Error while parsing root table: expected keys, tables, whitespace or comments, saw '\xc2\x9b' at line 1, column 1)"},
      // The line break and carriage return of its own words.
      {"a = 1\rb\n",
       R"(Error while parsing key-value pair: expected '\x0a' after '\x0d', saw 'b' at line 1, column 7)"},
      // A backslash of the file is doubled; one that its neighbour escapes never starts an escape.
      {"a = \"\\q\"\n", R"(Error while parsing string: unknown escape sequence '\\q' at line 1, column 7)"},
      {"[\"x\\\\u0041\"]\n[\"x\\\\u0041\"]\n",
       R"(Error while parsing table header: cannot redefine existing table '"x\\x\\\\u0041"' at line 2, column 1)"},
  };
  // The frame around the message is the same for each text, so a case holds just the part between
  // "kelo.toml: " and "; using defaults".
  for (const auto& c : cases) {
    EXPECT_EQ(load(c.text).lines, std::vector<std::string>{"[config] kelo.toml: " + c.line + "; using defaults"})
        << c.text;
  }
}

// The limit is on the number of dotted parts, not on the length of the name, and it applies to
// table headers as well as keys. Reaching it counts as a failure of the whole file, so the valid
// msaa line before the header is dropped too.
TEST(SettingsLoader, AFileWithADeepKeyIsIgnored) {
  // A header of 50000 parts overflowed the parser's stack; it now ends the load with the defaults.
  std::string deep = "t";
  // One "t" and 49999 times ".t" make 50000 parts. The name begins right after the bracket on the
  // third line, which is the column 2 of the expected message.
  for (int i = 1; i < 50000; ++i) deep += ".t";
  Loaded l = load("[graphics]\nmsaa = 4\n[" + deep + "]\n");
  EXPECT_EQ(l.s, zs::Settings{});
  EXPECT_EQ(l.lines,
            std::vector<std::string>{"[config] kelo.toml: a key or table name has more than 64 dotted parts at "
                                     "line 3, column 2; using defaults"});
}

// The texts put a non-ASCII character where the parser looks for white space, a key or the end of
// a value. All but one are errors in TOML and must end in an ordinary parse error with the
// defaults. The exception is the string whose backslash ends its line, since the text after the
// break simply continues the string.
TEST(SettingsLoader, NonAsciiWhereTheParserTestsForWhiteSpace) {
  // Code points that the TOML library's white-space test reaches its unreachable branch with.
  for (std::string_view text : {"[\xc2\xa4", "\xc3\xa9 = 1\n", "a = 1 \xc3\xa9\n", "a = \"\"\"x\\\n \xd0\x96\"\"\"\n",
                                "a = \"\"\"x\\\xc3\xa9\"\"\"\n", "[\xef\xb9\x80]\n", "x = [1,\xe3\x80\x81]\n"}) {
    Loaded l = load(text);
    // Picks out the one valid text by the line break that follows its backslash. The other
    // multi-line string has a letter straight after the backslash, which makes an unknown escape,
    // and so goes on to the checks for an error.
    if (text.starts_with("a = \"\"\"x\\\n")) {
      EXPECT_TRUE(l.lines.empty()) << text;
      continue;
    }
    // Stops before lines[0] is read if the text was accepted without a word.
    ASSERT_EQ(l.lines.size(), 1u) << text;
    EXPECT_TRUE(l.lines[0].ends_with("; using defaults")) << l.lines[0];
  }
  // The line-ending backslash keeps the non-ASCII text that follows the skipped white space.
  toml::table t = toml::parse("a = \"\"\"x\\\n \xd0\x96\"\"\"\n");
  // The loader has no setting named "a" and would pass over it, so the value is taken from the
  // parser directly. The break and the space after it are skipped, which leaves "x" followed by
  // the two bytes of the letter.
  EXPECT_EQ(t["a"].value<std::string>(), "x\xd0\x96");
}

// These are also the values that a refused key leaves behind: a volume of 1.01 gives 1.0, an
// unknown corner gives TopRight. Changing a default here means changing the cases that check the
// result of a refusal.
TEST(SettingsLoader, DefaultsOfAnEmptyFile) {
  const zs::Settings s = load("").s;
  // msaa and fill_screen are optionals, so this checks that no value is held. For fill_screen that
  // is not the same as holding false, which the file can ask for.
  EXPECT_FALSE(s.msaa);
  EXPECT_FALSE(s.fill_screen);
  EXPECT_EQ(s.volume, 1.0f);
  EXPECT_EQ(s.brightness, 1.0f);
  EXPECT_TRUE(s.pause_in_background);
  EXPECT_EQ(s.corner, PerfCorner::TopRight);
  EXPECT_TRUE(s.keyboard.empty());
  EXPECT_TRUE(s.hud_offsets.empty());
}

// A table name that holds something other than a table gives one warning for the name as a whole,
// its settings keep their defaults, and reading goes on with the next table. The value is shown in
// TOML notation, so 'g' comes out as "g" in double quotes. A name that differs only in case, such
// as [Graphics], is an unknown table and passes without a warning.
TEST(SettingsLoader, TablesOfTheWrongKind) {
  run({
      {"graphics is a number",
       "graphics = 5\n[ui]\nsettings_hint_shown = true\n",
       {warn("graphics", "5", "must be a [graphics] table")},
       [](const zs::Settings& s) {
         EXPECT_EQ(s.msaa, std::nullopt);
         EXPECT_EQ(s.volume, 1.0f);
         EXPECT_TRUE(s.settings_hint_shown);  // the other tables are read
       }},
      {"every table as text",
       "graphics='g'\ninput='i'\nperf='p'\nsplitscreen='s'\noled='o'\nrom='r'\nui='u'\ntouch='t'\nhud='h'\n",
       {warn("graphics", "\"g\"", "must be a [graphics] table"), warn("input", "\"i\"", "must be an [input] table"),
        warn("perf", "\"p\"", "must be a [perf] table"), warn("splitscreen", "\"s\"", "must be a [splitscreen] table"),
        warn("oled", "\"o\"", "must be an [oled] table"), warn("rom", "\"r\"", "must be a [rom] table"),
        warn("ui", "\"u\"", "must be a [ui] table"), warn("touch", "\"t\"", "must be a [touch] table"),
        warn("hud", "\"h\"", "must be a [hud] table")},
       nullptr},
      {"input.ble is an array",
       "[input]\nble = [1, 2]\n",
       {warn("input.ble", "[1, 2]", "must be an [input.ble] table")},
       [](const zs::Settings& s) { EXPECT_EQ(s.ble_enabled, std::nullopt); }},
      {"names are matched with their case",
       "[Graphics]\nmsaa = 4\n[graphics]\nMSAA = 4\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.msaa, std::nullopt); }},
  });
}

// msaa may be an integer, a float with no fraction or a text holding an integer. The text may have
// spaces around it, one plus sign and leading zeros, so " +8 " and "008" both give 8. The text
// "4.0" is refused although the float 4.0 is accepted, and so is a run of digits too long for an
// integer, which must not wrap round to a valid count.
TEST(SettingsLoader, Msaa) {
  // The value is pasted into the file as it is given, so quotes inside it make a TOML text. The
  // check captures n by value because it runs after this helper has returned.
  auto accepted = [](std::string value, unsigned n) {
    return Case{
        "accepted", "[graphics]\nmsaa = " + value + "\n", {}, [n](const zs::Settings& s) { EXPECT_EQ(s.msaa, n); }};
  };
  // The same string serves as the file's notation and as the expected display. That holds for
  // values the loader prints unchanged, such as 4.5 or "++8" in double quotes; a value in single
  // quotes would need two strings.
  auto refused = [](std::string value) {
    return Case{"refused",
                "[graphics]\nmsaa = " + value + "\n",
                {warn("graphics.msaa", value, "use 1, 4 or 8")},
                [](const zs::Settings& s) { EXPECT_EQ(s.msaa, std::nullopt); }};
  };
  run({accepted("4", 4), accepted("4.0", 4), accepted("\" +8 \"", 8), accepted("1", 1), accepted("\"008\"", 8),
       refused("2"), refused("4.5"), refused("\"4.0\""), refused("-4"), refused("true"), refused("\"++8\""),
       refused("\"99999999999999999999999\"")});
}

// Numbers are judged after conversion to float: 1e300 is finite as a double but not as a float, so
// it is refused, and it is shown as 1e+300 instead of as written. NaN is refused too. Volume takes
// both ends of 0 to 1, and an integer as well as a float. Brightness takes only the listed steps,
// so 0.9 is refused although it lies between two of them.
TEST(SettingsLoader, NumbersOfScaleVolumeAndBrightness) {
  run({
      {"scale 0.5", "[graphics]\nscale = 0.5\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.scale, 0.5f); }},
      {"scale as text with exponent",
       "[graphics]\nscale = ' 1.5e0 '\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.scale, 1.5f); }},
      {"scale 0.49",
       "[graphics]\nscale = 0.49\n",
       {warn("graphics.scale", "0.49", "use a finite value >= 0.5")},
       [](const zs::Settings& s) { EXPECT_EQ(s.scale, std::nullopt); }},
      {"scale inf text",
       "[graphics]\nscale = \"inf\"\n",
       {warn("graphics.scale", "\"inf\"", "use a finite value >= 0.5")},
       nullptr},
      {"scale beyond f32",
       "[graphics]\nscale = 1e300\n",
       {warn("graphics.scale", "1e+300", "use a finite value >= 0.5")},
       nullptr},
      {"volume integer 1", "[graphics]\nvolume = 1\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.volume, 1.0f); }},
      {"volume 0.25", "[graphics]\nvolume = 0.25\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.volume, 0.25f); }},
      {"volume 1.01",
       "[graphics]\nvolume = 1.01\n",
       {warn("graphics.volume", "1.01", "use 0.0..1.0")},
       [](const zs::Settings& s) { EXPECT_EQ(s.volume, 1.0f); }},
      {"volume nan",
       "[graphics]\nvolume = nan\n",
       {warn("graphics.volume", "nan", "use 0.0..1.0")},
       [](const zs::Settings& s) { EXPECT_EQ(s.volume, 1.0f); }},
      {"brightness 0.85",
       "[oled]\nbrightness = 0.85\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.brightness, 0.85f); }},
      {"brightness text 0.7",
       "[oled]\nbrightness = '0.7'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.brightness, 0.7f); }},
      {"brightness 0.9",
       "[oled]\nbrightness = 0.9\n",
       {warn("oled.brightness", "0.9", "use 1.0, 0.85, 0.8, 0.75 or 0.7")},
       [](const zs::Settings& s) { EXPECT_EQ(s.brightness, 1.0f); }},
  });
}

// A boolean may be true or false, the integer 0 or 1, or a text of these. Spaces around the text
// are dropped but its case counts, so " 1 " is accepted and "TRUE" is not. After a refusal, vsync
// and pause_in_background go back to false and true, while the optional settings stay empty.
TEST(SettingsLoader, Booleans) {
  run({
      {"fill_screen yes",
       "[graphics]\nfill_screen = \"yes\"\n",
       {warn("graphics.fill_screen", "\"yes\"", "use true or false")},
       [](const zs::Settings& s) { EXPECT_EQ(s.fill_screen, std::nullopt); }},
      {"fill_screen 0",
       "[graphics]\nfill_screen = 0\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.fill_screen, false); }},
      {"vsync TRUE",
       "[graphics]\nvsync = \"TRUE\"\n",
       {warn("graphics.vsync", "\"TRUE\"", "use true or false")},
       [](const zs::Settings& s) { EXPECT_FALSE(s.vsync); }},
      {"vsync ' 1 '", "[graphics]\nvsync = \" 1 \"\n", {}, [](const zs::Settings& s) { EXPECT_TRUE(s.vsync); }},
      {"vsync 2",
       "[graphics]\nvsync = 2\n",
       {warn("graphics.vsync", "2", "use true or false")},
       [](const zs::Settings& s) { EXPECT_FALSE(s.vsync); }},
      {"pause_in_background no",
       "[ui]\npause_in_background = \"no\"\n",
       {warn("ui.pause_in_background", "\"no\"", "use true or false")},
       [](const zs::Settings& s) { EXPECT_TRUE(s.pause_in_background); }},
      {"pause_in_background false",
       "[ui]\npause_in_background = false\n",
       {},
       [](const zs::Settings& s) { EXPECT_FALSE(s.pause_in_background); }},
      {"split tri-states",
       "[splitscreen]\nenabled = 'true'\ncollisions = 3\nshare_scores = false\n",
       {warn("splitscreen.collisions", "3", "use true or false")},
       [](const zs::Settings& s) {
         EXPECT_EQ(s.split_enabled, true);
         EXPECT_EQ(s.collisions, std::nullopt);
         // Comparing an optional with false passes only if it holds false; an empty one fails.
         // EXPECT_FALSE would pass for an empty one as well, and so could not tell "switched off"
         // from "not set".
         EXPECT_EQ(s.share_scores, false);
       }},
      {"ble enabled", "[input.ble]\nenabled = 1\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.ble_enabled, true); }},
      {"ble enabled refused",
       "[input.ble]\nenabled = 'on'\n",
       {warn("input.ble.enabled", "\"on\"", "use true or false")},
       [](const zs::Settings& s) { EXPECT_EQ(s.ble_enabled, std::nullopt); }},
  });
}

// widescreen and fps are kept as text even when the file gives a number, because they also take
// forms such as '21:9' and 'Monitor'. A float without a fraction loses its ".0", so 60.0 becomes
// "60", while 2.39 stays "2.39". The value is still checked on loading: 29 lies just below the
// range for fps, and a boolean is no number.
TEST(SettingsLoader, NumberTexts) {
  run({
      {"widescreen integer 1",
       "[graphics]\nwidescreen = 1\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.widescreen, "1"); }},
      {"widescreen 21:9",
       "[graphics]\nwidescreen = '21:9'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.widescreen, "21:9"); }},
      {"widescreen float 2.39",
       "[graphics]\nwidescreen = 2.39\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.widescreen, "2.39"); }},
      {"widescreen 4:3",
       "[graphics]\nwidescreen = '4:3'\n",
       {warn("graphics.widescreen", "\"4:3\"", "use 0, 1, \"16:9\", \u2026")},
       [](const zs::Settings& s) { EXPECT_EQ(s.widescreen, std::nullopt); }},
      {"fps float 60.0", "[graphics]\nfps = 60.0\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.fps, "60"); }},
      {"fps monitor", "[graphics]\nfps = 'Monitor'\n", {}, [](const zs::Settings& s) { EXPECT_EQ(s.fps, "Monitor"); }},
      {"fps boolean",
       "[graphics]\nfps = true\n",
       {warn("graphics.fps", "true", "use \"monitor\", 30..1000 or 0 = uncapped")},
       [](const zs::Settings& s) { EXPECT_EQ(s.fps, std::nullopt); }},
      {"fps 29",
       "[graphics]\nfps = 29\n",
       {warn("graphics.fps", "29", "use \"monitor\", 30..1000 or 0 = uncapped")},
       nullptr},
  });
}

// The check ignores case and spaces at the ends, but the text is stored as written: ' Borderless '
// is accepted and keeps both spaces and its capital. Whoever reads such a setting has to trim it
// and ignore its case again. A refused text is shown without quotes, unlike a value of the wrong
// type, which is shown in TOML notation. The first case spells out its line to pin this format
// without the help of warn().
TEST(SettingsLoader, CheckedTexts) {
  run({
      {"display_mode fullscreen",
       "[graphics]\ndisplay_mode = 'fullscreen'\n",
       {"[config] kelo.toml: graphics.display_mode = fullscreen (use windowed, borderless or exclusive); ignored"},
       [](const zs::Settings& s) { EXPECT_EQ(s.display_mode, std::nullopt); }},
      {"display_mode integer",
       "[graphics]\ndisplay_mode = 3\n",
       {warn("graphics.display_mode", "3", "must be text")},
       nullptr},
      {"display_mode stored as written",
       "[graphics]\ndisplay_mode = ' Borderless '\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.display_mode, " Borderless "); }},
      {"filters",
       "[graphics]\nfilter = 'N64'\nscale_filter = 'cubic'\n",
       {warn("graphics.scale_filter", "cubic", "use linear or nearest")},
       [](const zs::Settings& s) {
         EXPECT_EQ(s.filter, "N64");
         EXPECT_EQ(s.scale_filter, std::nullopt);
       }},
      {"resolution",
       "[graphics]\nfullscreen_resolution = '2560 X 1440 @ 144'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.fullscreen_resolution, "2560 X 1440 @ 144"); }},
      {"resolution with a zero",
       "[graphics]\nfullscreen_resolution = '1920x0'\n",
       {warn("graphics.fullscreen_resolution", "1920x0", "use WxH or WxH@Hz, no zeros")},
       nullptr},
      {"linux_window",
       "[graphics]\nlinux_window = ' X11'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.linux_window, " X11"); }},
      {"linux_window refused",
       "[graphics]\nlinux_window = 'mir'\n",
       {warn("graphics.linux_window", "mir", "use auto, wayland or x11")},
       nullptr},
      {"split layout",
       "[splitscreen]\nlayout = 'Left-Right'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.layout, "Left-Right"); }},
      {"split layout refused",
       "[splitscreen]\nlayout = 'diagonal'\n",
       {warn("splitscreen.layout", "diagonal", "use top_bottom or left_right")},
       nullptr},
      {"texts validated by their users",
       "[input]\nsettings_key = 'NoSuchKey'\n[rom]\npath = 7\n[splitscreen]\np2_input = 'x'\n",
       {warn("rom.path", "7", "must be text")},
       [](const zs::Settings& s) {
         // The loader takes these names without checking them, so a name that means nothing is
         // stored with no warning. For settings_key the complaint comes later, from
         // resolve_settings_key.
         EXPECT_EQ(s.settings_key, "NoSuchKey");
         EXPECT_EQ(s.p2_input, "x");
         EXPECT_EQ(s.rom_path, std::nullopt);
       }},
  });
}

// TOML text must be valid UTF-8, so a path with other bytes can only be given through path_bytes,
// where %E9 stands for the single byte E9 and %25 for the percent sign itself. path_bytes counts
// only when there is no path key at all. If path is present but refused, no path is set, so that a
// file other than the one named is not opened in its place.
TEST(SettingsLoader, RomPathAndItsEscapedBytes) {
  // Any fault in the escapes gives this one hint: a % without two hex digits, a % cut off by the
  // end of the text, or a NUL, be it escaped or raw.
  const std::string hint = "use the path with % and each byte that is not UTF-8 as %XX";
  // Makes a check that rom_path equals want, where nullopt stands for no path. want is copied into
  // the check, which runs after this call has ended.
  auto path_is = [](std::optional<std::string> want) {
    return [want](const zs::Settings& s) { EXPECT_EQ(s.rom_path, want); };
  };
  run({
      {"escaped bytes, hex of either case",
       "[rom]\npath_bytes = '/games/caf%E9 %c3%a9 100%25.z64'\n",
       {},
       path_is("/games/caf\xE9 \xC3\xA9 100%.z64")},
      {"path wins over path_bytes", "[rom]\npath = '/a.z64'\npath_bytes = '/b%E9.z64'\n", {}, path_is("/a.z64")},
      {"a refused path is not replaced by path_bytes",
       "[rom]\npath = 7\npath_bytes = '/b.z64'\n",
       {warn("rom.path", "7", "must be text")},
       path_is(std::nullopt)},
      {"a % without two hex digits",
       "[rom]\npath_bytes = '/games/100%.z64'\n",
       {warn("rom.path_bytes", "/games/100%.z64", hint)},
       path_is(std::nullopt)},
      {"a % at the end",
       "[rom]\npath_bytes = '/games/x%4'\n",
       {warn("rom.path_bytes", "/games/x%4", hint)},
       path_is(std::nullopt)},
      // No file's path holds a NUL: one there would end the path early and open another file.
      {"an escaped NUL",
       "[rom]\npath_bytes = '/games/demo.z64%00junk'\n",
       {warn("rom.path_bytes", "/games/demo.z64%00junk", hint)},
       path_is(std::nullopt)},
      {"a NUL as it stands",
       "[rom]\npath_bytes = \"/games/demo.z64\\u0000junk\"\n",
       {warn("rom.path_bytes", "\"/games/demo.z64\\x00junk\"", hint)},
       path_is(std::nullopt)},
      {"path_bytes not a text",
       "[rom]\npath_bytes = [47]\n",
       {warn("rom.path_bytes", "[47]", "must be text")},
       path_is(std::nullopt)},
      // Nor does the text form hold one; the path refused, path_bytes does not stand in for it.
      {"a NUL in the path",
       "[rom]\npath = \"/games/demo.z64\\u0000junk\"\npath_bytes = '/games/demo.z64'\n",
       {warn("rom.path", "\"/games/demo.z64\\x00junk\"", "use a path without NUL characters")},
       path_is(std::nullopt)},
  });
}

// Each byte after a "%" is a hex digit of either case or refuses the text, in both places of the pair.
TEST(SettingsLoader, PathBytesEscapesTakeTheHexDigitsOfEitherCase) {
  // Goes through the byte values from 1 to 255 and puts each one first in the high and then in the
  // low place of the pair.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int digit = 0;
    // std::from_chars in base 16 takes digits of either case and no prefix, so it can judge a
    // digit independently of the code under test. It moves past the character only if it is a hex
    // digit; otherwise the pointer stays at the start and digit stays 0.
    const bool hex = std::from_chars(&c, &c + 1, digit, 16).ptr == &c + 1;
    for (const bool high : {true, false}) {
      // The other digit of the pair is 1, so the resulting byte can't be zero. A zero byte would
      // be refused for being a NUL and not for its digits.
      const std::string text = high ? std::string("/a%") + c + "1" : std::string("/a%1") + c;
      SCOPED_TRACE(text);
      const std::optional<std::string> bytes = zs::unescape_path_bytes(text);
      if (!hex) {
        EXPECT_EQ(bytes, std::nullopt);
        continue;
      }
      // With "A" in the high place this is 10 * 16 + 1 = 161, the byte A1; with "f" in the low
      // place it is 16 + 15 = 31, the byte 1F.
      const int value = high ? digit * 16 + 1 : 16 + digit;
      EXPECT_EQ(bytes, std::string("/a") + static_cast<char>(value));
    }
  }
}

// A pack is a single folder name, so separators, a colon and ".." are refused. Unlike the other
// checked texts it is stored trimmed, and a text of spaces alone counts as not set, without a
// warning. The check sees the trimmed name, but the warning shows the text as the file has it: '
// .. ' keeps its spaces.
TEST(SettingsLoader, TexturePack) {
  // Takes the value twice, as the file writes it and as the warning shows it, because escaping,
  // quotes and cutting make the two differ.
  auto refused = [](std::string toml_text, std::string shown) {
    return Case{"refused",
                "[graphics]\ntexture_pack = " + toml_text + "\n",
                {warn("graphics.texture_pack", shown, "use a folder name from the packs folder")},
                [](const zs::Settings& s) { EXPECT_EQ(s.texture_pack, std::nullopt); }};
  };
  // A long value is cut after 4096 bytes, counted before escaping. "a/" and 4094 letters make
  // 4096; in the quoted case "Pack", one NUL and 4091 letters do, though the NUL is printed as
  // four characters. The length shown is that of the whole value: 2 + 5000000 and 5 + 5000000
  // bytes.
  run({
      {"trimmed",
       "[graphics]\ntexture_pack = '  Pack A  '\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.texture_pack, "Pack A"); }},
      {"spaces only",
       "[graphics]\ntexture_pack = '   '\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.texture_pack, std::nullopt); }},
      refused("'a/b'", "a/b"),
      refused("'C:x'", "C:x"),
      refused("' .. '", " .. "),
      refused("'a\\b'", "a\\\\b"),  // the backslash shown doubled, as in every text from outside
      // A NUL would end the folder's name for the system: shown quoted and escaped, never raw.
      refused("\"Pack\\u0000x\"", "\"Pack\\x00x\""),
      // A value of megabytes is shown cut, with its length: one line of a few KiB.
      refused("'a/" + std::string(5'000'000, 'a') + "'", "a/" + std::string(4094, 'a') + "… (5000002 bytes)"),
      refused("\"Pack\\u0000" + std::string(5'000'000, 'a') + "\"",
              "\"Pack\\x00" + std::string(4091, 'a') + "…\" (5000005 bytes)"),
      {"not text", "[graphics]\ntexture_pack = 1\n", {warn("graphics.texture_pack", "1", "must be text")}, nullptr},
  });
}

// pos must be exactly two numbers from 0 to 1, both ends included. Each may be a float, an integer
// or a number in quotes, and one bad element refuses the whole pair. The corner is matched without
// regard to case, and an unknown one leaves TopRight.
TEST(SettingsLoader, Perf) {
  run({
      {"corner Bottom_Left",
       "[perf]\ncorner = 'Bottom_Left'\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.corner, PerfCorner::BottomLeft); }},
      {"corner middle",
       "[perf]\ncorner = 'middle'\n",
       {warn("perf.corner", "middle", "use top_left, top_right, bottom_left or bottom_right")},
       [](const zs::Settings& s) { EXPECT_EQ(s.corner, PerfCorner::TopRight); }},
      {"flags",
       "[perf]\nframetime = true\ngraph = 'x'\nlows = 1\ncpu = false\ngpu = 2\n",
       {warn("perf.graph", "\"x\"", "use true or false"), warn("perf.gpu", "2", "use true or false")},
       [](const zs::Settings& s) {
         // Each flag is judged on its own: the refused graph and gpu stay false, and the keys
         // between and after them are still read.
         EXPECT_TRUE(s.frametime);
         EXPECT_FALSE(s.graph);
         EXPECT_TRUE(s.lows);
         EXPECT_FALSE(s.cpu);
         EXPECT_FALSE(s.gpu);
       }},
      {"pos accepted",
       "[perf]\npos = [0.5, 1.0]\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.pos, std::pair(0.5f, 1.0f)); }},
      {"pos text and integer",
       "[perf]\npos = ['0.25', 1]\n",
       {},
       [](const zs::Settings& s) { EXPECT_EQ(s.pos, std::pair(0.25f, 1.0f)); }},
      {"pos out of range",
       "[perf]\npos = [0.5, 1.5]\n",
       {warn("perf.pos", "[0.5, 1.5]", "use [x, y], fractions of the window between 0 and 1")},
       [](const zs::Settings& s) { EXPECT_EQ(s.pos, std::nullopt); }},
      {"pos one element",
       "[perf]\npos = [0.5]\n",
       {warn("perf.pos", "[0.5]", "use [x, y], fractions of the window between 0 and 1")},
       nullptr},
      {"pos three elements",
       "[perf]\npos = [0.1, 0.2, 0.3]\n",
       {warn("perf.pos", "[0.1, 0.2, 0.3]", "use [x, y], fractions of the window between 0 and 1")},
       nullptr},
      {"pos nan",
       "[perf]\npos = [nan, 0.5]\n",
       {warn("perf.pos", "[nan, 0.5]", "use [x, y], fractions of the window between 0 and 1")},
       nullptr},
  });
}

// In these tables the file chooses the names, so each entry is checked and reported by itself and
// a bad one doesn't cost the others. In [hud] the value is checked before the name: "whatever" is
// not a known element either, but its 999 is what gets reported. In the key tables just the type
// of the value is checked.
TEST(SettingsLoader, TablesOfEntries) {
  run({
      {"hud",
       "[hud]\ntimer = [1, 2]\nspeed = [10, -5]\nnosuch = [10, -5]\nwhatever = [999, 0]\nradar = 'x'\n",
       {warn("hud.nosuch", "[10, -5]", "unknown element"),
        warn("hud.radar", "\"x\"", "use [dx, dy] in N64 pixels between -320 and 320"),
        warn("hud.whatever", "[999, 0]", "use [dx, dy] in N64 pixels between -320 and 320")},
       [](const zs::Settings& s) {
         // Entries are read in the order of their names, not of the file: speed comes before timer
         // although the file lists timer first. The warnings of this case follow the same order,
         // nosuch, radar, whatever.
         EXPECT_EQ(s.hud_offsets, (std::vector<zs::NamedOffset>{{"speed", 10, -5}, {"timer", 1, 2}}));
       }},
      {"hud names are case-sensitive",
       "[hud]\nSpeed = [1, 1]\n",
       {warn("hud.Speed", "[1, 1]", "unknown element")},
       [](const zs::Settings& s) { EXPECT_TRUE(s.hud_offsets.empty()); }},
      {"touch",
       "[touch]\nhidden = true\nstick = [0.1, 0.2]\nbutton_a = [2, 0]\n",
       {warn("touch.button_a", "[2, 0]", "use [dx, dy], fractions of the screen between -1 and 1")},
       [](const zs::Settings& s) {
         EXPECT_TRUE(s.touch_hidden);
         // hidden shares the table with the offsets but is read as a flag and must not turn up
         // among them. button_a is left out because 2 is beyond the limit of 1.
         EXPECT_EQ(s.touch_offsets, (std::vector<zs::NamedOffset>{{"stick", 0.1f, 0.2f}}));
       }},
      {"touch hidden refused",
       "[touch]\nhidden = 'maybe'\n",
       {warn("touch.hidden", "\"maybe\"", "use true or false")},
       [](const zs::Settings& s) { EXPECT_FALSE(s.touch_hidden); }},
      {"keyboard",
       "[input.keyboard]\nA = 'Space'\nB = 5\n",
       {warn("input.keyboard.B", "5", "must be a name in quotes")},
       [](const zs::Settings& s) {
         // The refused B leaves no entry behind, not even an empty one, so code looking it up
         // finds it unset.
         EXPECT_EQ(s.keyboard, (std::unordered_map<std::string, std::string>{{"A", "Space"}}));
       }},
      {"gamepad not a table",
       "[input]\ngamepad = 'South'\n",
       {warn("input.gamepad", "\"South\"", "must be a table of slot = name")},
       [](const zs::Settings& s) { EXPECT_TRUE(s.gamepad.empty()); }},
      {"gamepad inline",
       "[input]\ngamepad = { A = ' South ', 'odd key' = 1 }\n",
       {warn("input.gamepad.odd key", "1", "must be a name in quotes")},
       [](const zs::Settings& s) { EXPECT_EQ(s.gamepad.at("A"), " South "); }},
  });
}

// A value or a key of the file holding control characters (ESC, CR, BEL, C1), a right-to-left
// override or a backslash: each line shows them escaped, so that the file can neither clear the
// terminal nor forge a line; the ignored keys stay as the file has them.
TEST(SettingsLoader, TextsOfTheFileAreShownEscaped) {
  // This case can't go through run(), which takes the expected ignored keys from the printed
  // lines: the [hud] key is printed escaped but stored with its raw ESC byte. Each value here is
  // refused for an ordinary reason, such as the %zz that is no hex pair, so that it gets printed
  // at all.
  const Loaded l = load(
      "[graphics]\nfilter = \"\\u001b[2J\\r\\u202e\\\\\"\ntexture_pack = \"x\\u0007/y\"\n"
      "[rom]\npath_bytes = \"\\u009b31m%zz\"\n"
      "[ui]\nsettings_hint_shown = \"\\u009b\\u202e\\u0007\"\n"
      "[hud]\n\"ev\\u001bil\" = [1, 2]\n");
  EXPECT_EQ(
      l.lines,
      (std::vector<std::string>{
          warn("graphics.filter", "\\x1b[2J\\x0d\\xe2\\x80\\xae\\\\", "use bilinear or n64"),
          warn("graphics.texture_pack", "x\\x07/y", "use a folder name from the packs folder"),
          warn("rom.path_bytes", "\\xc2\\x9b31m%zz", "use the path with % and each byte that is not UTF-8 as %XX"),
          warn("ui.settings_hint_shown", "\"\\xc2\\x9b\\xe2\\x80\\xae\\x07\"", "use true or false"),
          warn("hud.ev\\x1bil", "[1, 2]", "unknown element"),
      }));
  // Code that looks for these keys in the file again needs them unescaped. In the last one the
  // escape ends at "i", which is no hex digit; a letter from a to f there would be read as part of
  // it.
  EXPECT_EQ(l.s.ignored_keys, (std::vector<std::string>{"graphics.filter", "graphics.texture_pack", "rom.path_bytes",
                                                        "ui.settings_hint_shown", "hud.ev\x1bil"}));
}

// settings_hint_shown takes only a boolean, so values of other kinds are refused and show how the
// loader prints them. Texts and quoted keys come out in double quotes whatever the file used, a
// line break is printed as \x0a instead of \n, and a float keeps its ".0" so that it can be told
// from an integer.
TEST(SettingsLoader, ValuesShownInTomlNotation) {
  run({
      {"escaped text",
       "[ui]\nsettings_hint_shown = \"a\\\"b\\\\c\\n\"\n",
       {warn("ui.settings_hint_shown", "\"a\\\"b\\\\c\\x0a\"", "use true or false")},
       nullptr},
      {"table value",
       "[ui]\nsettings_hint_shown = { a = 1, 'b c' = [true] }\n",
       {warn("ui.settings_hint_shown", "{ a = 1, \"b c\" = [true] }", "use true or false")},
       nullptr},
      {"date-time",
       "[ui]\nsettings_hint_shown = 1979-05-27T07:32:00Z\n",
       {warn("ui.settings_hint_shown", "1979-05-27T07:32:00Z", "use true or false")},
       nullptr},
      {"float",
       "[ui]\nsettings_hint_shown = 2.0\n",
       {warn("ui.settings_hint_shown", "2.0", "use true or false")},
       nullptr},
  });
}

// The file begins with [ui] and has volume before msaa, yet [graphics] is reported first, then
// [perf], then [ui], and msaa before volume. ignored_keys has the same order, as run() compares it
// too.
TEST(SettingsLoader, WarningsFollowTheTableAndKeyOrder) {
  // The file lists the keys in another order; the warnings come in the loader's order.
  run({{"order",
        "[ui]\npause_in_background = 'x'\n[graphics]\nvolume = 9\nmsaa = 3\n[perf]\ncpu = 'y'\n",
        {warn("graphics.msaa", "3", "use 1, 4 or 8"), warn("graphics.volume", "9", "use 0.0..1.0"),
         warn("perf.cpu", "\"y\"", "use true or false"), warn("ui.pause_in_background", "\"x\"", "use true or false")},
        nullptr}});
}

// An unknown key or table is passed over and does not count as ignored, even if it is nested or
// sits beside a known key. [hud] is different: an unknown name there gives a warning.
TEST(SettingsLoader, UnknownKeysPassSilently) {
  Loaded l = load("top = 1\n[graphics]\nmsaa = 4\nshiny = true\n[mystery]\nx = 'y'\n[mystery.deeper]\nz = []\n");
  EXPECT_TRUE(l.lines.empty());
  EXPECT_EQ(l.s.msaa, 4u);
}

TEST(SettingsLoader, DefaultSinkIsStderr) {
  // The line is written during from_text, so the capture has to begin before that call.
  testing::internal::CaptureStderr();
  // No sink is passed, which selects stderr. The expected text ends in a line break that the
  // default sink adds; a sink given by the caller gets the line without one.
  const zs::Settings s = zs::from_text("graphics = 5\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[config] kelo.toml: graphics = 5 (must be a [graphics] table); ignored\n");
  EXPECT_EQ(s.ignored_keys, std::vector<std::string>{"graphics"});
}

// resolve_settings_key is a template over the type of the key, so a plain number will do here. The
// comparison is needed by EXPECT_EQ.
struct KeyCode {
  int code;
  bool operator==(const KeyCode&) const = default;
};

TEST(SettingsLoader, SettingsKeyResolution) {
  // The name reaches the parser as the file has it, so the parser trims it. It returns nullopt for
  // a name it doesn't know, which makes the resolver print a line and use the fallback.
  auto parse = [](std::string_view name) -> std::optional<KeyCode> {
    if (zs::trim(name) == "F1") return KeyCode{1};
    return std::nullopt;
  };
  std::vector<std::string> lines;
  auto sink = [&](const std::string& l) { lines.push_back(l); };
  // With no name set the fallback is returned without a line, since there is nothing to complain
  // about.
  EXPECT_EQ(zs::resolve_settings_key<KeyCode>(std::nullopt, parse, KeyCode{10}, sink), KeyCode{10});
  EXPECT_EQ(zs::resolve_settings_key<KeyCode>(std::string("F1"), parse, KeyCode{10}, sink), KeyCode{1});
  // Has to stand before the unknown names below, because lines collects the output of all four
  // calls.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(zs::resolve_settings_key<KeyCode>(std::string("Nope\""), parse, KeyCode{10}, sink), KeyCode{10});
  EXPECT_EQ(zs::resolve_settings_pad_button<KeyCode>(std::string("Zz"), parse, KeyCode{11}, sink), KeyCode{11});
  // The quote inside the name is escaped, so the end of the name stays clear. "F10" and "Select"
  // are words of the resolvers themselves: the fallback passed in is a bare number and has no name
  // to print. Each resolver has its own wording.
  EXPECT_EQ(lines, (std::vector<std::string>{"[config] input.settings_key = \"Nope\\\"\": unknown key; using F10",
                                             "[config] input.settings_pad_button = \"Zz\": unknown; using Select"}));
}

}  // namespace
