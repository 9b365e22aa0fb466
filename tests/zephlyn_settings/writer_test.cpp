// The settings writer over documents: what an edit does to the table, and the text a save writes.
#include <gtest/gtest.h>

#include <string>

#include "zephlyn/input/bindings.h"
#include "zephlyn/opts.h"
#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/sort.h"

namespace zs = zephlyn::settings;
using zephlyn::PerfCorner;

namespace {

// Applies the edit to the document text and returns the saved text, or the error.
std::string saved(std::string_view before, const zs::SettingsEdit& edit, bool sw = false) {
  // The text is parsed anew on each call, so no edit sees what an earlier one left; a test that
  // needs a stored value passes it in `before`.
  toml::table doc = toml::parse(before);
  // The edit changes `doc` in place. A refused edit returns here, before any text is made, and the
  // two prefixes tell a refused edit from a failed serialisation.
  if (auto s = zs::update_document(doc, edit, sw); !s) return "error: " + s.error();
  auto text = zs::serialize(doc);
  if (!text) return "serialise error: " + text.error();
  return *text;
}

TEST(SettingsWriter, SaveIntoAnEmptyDocument) {
  // Only keys that differ from their defaults are written; a table with none of them is not added.
  zs::SettingsEdit e;
  e.msaa = 1;
  e.scale = 1.0f;
  e.vsync = false;
  e.filter = "bilinear";
  EXPECT_EQ(saved("", e), "");
  // The same edit goes on, with scale, vsync and filter still at their defaults, so the two
  // changed keys are all that is written.
  e.msaa = 4;
  e.scale_filter = "nearest";
  EXPECT_EQ(saved("", e), "[graphics]\nmsaa = 4\nscale_filter = \"nearest\"\n");
}

TEST(SettingsWriter, CommentsGoValuesStayKeysInByteOrder) {
  zs::SettingsEdit e;
  e.vsync = true;
  const std::string before =
      "# my settings\n"
      "[mystery]   # nobody reads this\n"
      "zeta = 0x10\n"
      "alpha = [1, 'two', { three = 3.5 }]\n"
      "[graphics]\n"
      "zoom = 'x'      # unmanaged\n"
      "Zed = true\n"
      "msaa = 8\n";
  // Upper case sorts first, since 'Z' is 0x5A and 'm' is 0x6D, and [graphics] moves ahead of
  // [mystery]. The value survives but not its spelling: 0x10 comes back as 16 and single quotes as
  // double. Keys the edit knows nothing of are kept.
  EXPECT_EQ(saved(before, e),
            "[graphics]\n"
            "Zed = true\n"
            "msaa = 8\n"
            "vsync = true\n"
            "zoom = \"x\"\n"
            "\n"
            "[mystery]\n"
            "alpha = [ 1, \"two\", { three = 3.5 } ]\n"
            "zeta = 16\n");
}

// The default is "monitor" without the software GPU and 60 with it. The same text is therefore
// dropped in one mode and written in the other: "60" with sw gives an empty document, while
// "monitor" with sw is stored as a string.
TEST(SettingsWriter, Fps) {
  struct Case {
    std::string fps;
    bool sw;
    std::string out;
  } cases[] = {
      {"monitor", false, ""},
      {"0", false, "[graphics]\nfps = 0\n"},
      {"144", false, "[graphics]\nfps = 144\n"},
      {"60", true, ""},
      {"monitor", true, "[graphics]\nfps = \"monitor\"\n"},
  };
  // Each case starts from a stored fps of 30, so an empty result shows that the key was removed
  // and not merely left unwritten.
  for (const Case& c : cases) {
    zs::SettingsEdit e;
    e.fps = c.fps;
    EXPECT_EQ(saved("[graphics]\nfps = 30\n", e, c.sw), c.out) << c.fps << " sw=" << c.sw;
  }
  using zephlyn::opts::FpsSetting;
  EXPECT_EQ(zs::fps_text(FpsSetting::monitor()), "monitor");
  EXPECT_EQ(zs::fps_text(FpsSetting::rate(144)), "144");
  EXPECT_EQ(zs::fps_text(FpsSetting::uncapped()), "0");
  // A sign is accepted and the number is not clamped, so -5 stays -5.
  EXPECT_EQ(zs::fps_value("-5"), zs::Scalar(std::int64_t(-5)));
  EXPECT_EQ(zs::fps_value("+5"), zs::Scalar(std::int64_t(5)));
  // Twenty digits exceed the int64 maximum of 9223372036854775807, so the text is kept as a string
  // instead of wrapping or being cut.
  EXPECT_EQ(zs::fps_value("99999999999999999999"), zs::Scalar(std::string("99999999999999999999")));
}

TEST(SettingsWriter, NumberForms) {
  zs::SettingsEdit e;
  // As a double, 0.85f is about 0.85000002, so floats are rounded before they are written. Volume
  // keeps three decimals (0.3333 gives 0.333) and the position four (0.123456 gives 0.1235).
  e.scale = 0.85f;
  e.volume = 0.3333f;
  e.brightness = 0.85f;
  e.perf = zs::PerfEdit{};
  e.perf->pos = std::pair(0.123456f, 0.5f);
  EXPECT_EQ(saved("", e),
            "[graphics]\nscale = 0.85\nvolume = 0.333\n\n[oled]\nbrightness = 0.85\n\n[perf]\npos = [ 0.1235, 0.5 ]\n");
  EXPECT_EQ(zs::round_decimals(0.0005f, 3), 0.001);  // the f32 is just above 0.0005
  EXPECT_EQ(zs::round_decimals(-2.5f, 0), -3.0);     // halves away from zero
}

// The default scale is 1.0 normally and 0.75 with the software GPU. The stored 2.0 makes the
// removal visible: setting the mode's own default erases the key, and the emptied [graphics] goes
// with it.
TEST(SettingsWriter, ScaleDefaultFollowsTheSoftwareGpu) {
  zs::SettingsEdit one;
  one.scale = 1.0f;
  EXPECT_EQ(saved("[graphics]\nscale = 2.0\n", one), "");
  EXPECT_EQ(saved("[graphics]\nscale = 2.0\n", one, true), "[graphics]\nscale = 1.0\n");
  zs::SettingsEdit three_quarters;
  three_quarters.scale = 0.75f;
  EXPECT_EQ(saved("[graphics]\nscale = 2.0\n", three_quarters, true), "");
}

TEST(SettingsWriter, RemovableKeys) {
  const std::string before =
      "[graphics]\nwidescreen = '21:9'\ntexture_pack = 'P'\nfill_screen = true\nfullscreen_resolution = '1x1'\n";
  zs::SettingsEdit remove;
  // Widescreen is plain text whose empty string means removal, whereas the other three keys have
  // an explicit remove state.
  remove.widescreen = "";
  remove.texture_pack = zs::KeyEdit<std::string>::remove();
  remove.fill_screen = zs::KeyEdit<bool>::remove();
  remove.fullscreen_resolution = zs::KeyEdit<std::string>::remove();
  EXPECT_EQ(saved(before, remove), "");

  zs::SettingsEdit set;
  set.widescreen = "1";
  // For a KeyEdit, an empty string is a value like any other: it is written as "" and does not
  // remove the key.
  set.texture_pack = zs::KeyEdit<std::string>::set("");
  set.fill_screen = zs::KeyEdit<bool>::set(false);
  EXPECT_EQ(
      saved(before, set),
      "[graphics]\nfill_screen = false\nfullscreen_resolution = \"1x1\"\ntexture_pack = \"\"\nwidescreen = \"1\"\n");

  // An edit with nothing set must change no value; the keys are merely put in order and requoted.
  zs::SettingsEdit leave;
  EXPECT_EQ(
      saved(before, leave),
      "[graphics]\nfill_screen = true\nfullscreen_resolution = \"1x1\"\ntexture_pack = \"P\"\nwidescreen = \"21:9\"\n");
}

TEST(SettingsWriter, UiOledSplitscreen) {
  zs::SettingsEdit e;
  e.pause_in_background = false;
  e.drift = true;
  e.split_enabled = true;
  // "gamepad" is the default for this key, so it does not appear in the result. Collisions set to
  // false likewise erases the stored true.
  e.p2_input = "gamepad";
  e.layout = "left_right";
  e.collisions = false;
  EXPECT_EQ(saved("[splitscreen]\ncollisions = true\n", e),
            "[oled]\ndrift = true\n\n[splitscreen]\nenabled = true\nlayout = \"left_right\"\n\n"
            "[ui]\npause_in_background = false\n");
  // Going back to the defaults empties all three tables, and each header disappears with its last
  // key.
  zs::SettingsEdit back;
  back.pause_in_background = true;
  back.drift = false;
  back.split_enabled = false;
  back.layout = "top_bottom";
  EXPECT_EQ(saved("[ui]\npause_in_background = false\n[oled]\ndrift = true\n[splitscreen]\nenabled = true\n", back),
            "");
}

TEST(SettingsWriter, Perf) {
  zs::SettingsEdit e;
  // A present PerfEdit stands for the whole set of perf options: its defaults erase the stored cpu
  // and corner, and its missing position erases pos.
  e.perf = zs::PerfEdit{};
  // All defaults and no position: the table goes away.
  EXPECT_EQ(saved("[perf]\ncpu = true\npos = [0.1, 0.2]\ncorner = 'bottom_left'\n", e), "");
  e.perf->gpu = true;
  e.perf->corner = PerfCorner::BottomLeft;
  // The unmanaged key `extra` is kept and sorted in between the managed ones.
  EXPECT_EQ(saved("[perf]\nextra = 1\n", e), "[perf]\ncorner = \"bottom_left\"\nextra = 1\ngpu = true\n");
}

TEST(SettingsWriter, Bindings) {
  // An empty map removes the table, and [input] with it when nothing else is left in it.
  zs::SettingsEdit e;
  e.keyboard = zs::BindingMap{};
  EXPECT_EQ(saved("[input.keyboard]\nA = 'KeyX'\n", e), "");
  EXPECT_EQ(saved("", e), "");
  // The remaining settings_key keeps [input] in place when its keyboard table is removed.
  EXPECT_EQ(saved("[input]\nsettings_key = 'F9'\n[input.keyboard]\nA = 'KeyX'\n", e),
            "[input]\nsettings_key = \"F9\"\n");

  // One changed slot writes the whole map; rows the map lacks are dropped.
  zs::BindingMap changed = zephlyn::input::default_gamepad_map();
  changed["A"] = "East / South";
  e.keyboard.reset();
  e.gamepad = changed;
  const std::string out = saved("[input.gamepad]\nGONE = 'x'\n", e);
  EXPECT_EQ(out,
            "[input.gamepad]\nA = \"East / South\"\nB = \"West\"\nC_UP = \"North\"\nL = \"LeftTrigger\"\n"
            "R = \"RightTrigger\"\nSTART = \"Start\"\nSTICK_DOWN = \"DPadDown\"\nSTICK_LEFT = \"DPadLeft\"\n"
            "STICK_RIGHT = \"DPadRight\"\nSTICK_UP = \"DPadUp\"\nZ = \"LeftTrigger2\"\n");
}

TEST(SettingsWriter, Ble) {
  zs::SettingsEdit off;
  off.ble_enabled = false;
  EXPECT_EQ(saved("", off), "");
  EXPECT_EQ(saved("[input.ble]\nenabled = true\n", off), "");
  EXPECT_EQ(saved("[input.ble]\nenabled = true\nother = 1\n", off), "[input.ble]\nother = 1\n");
  // The edit asks for the default and would write nothing, yet a value of the wrong kind is still
  // an error and is not overwritten. The message names the outermost table that is wrong: [input]
  // here, [input.ble] in the next case.
  EXPECT_EQ(saved("input = 3\n", off), "error: [input] is not a table in kelo.toml; not saved");
  EXPECT_EQ(saved("[input]\nble = 3\n", off), "error: [input.ble] is not a table in kelo.toml; not saved");
  zs::SettingsEdit on;
  on.ble_enabled = true;
  EXPECT_EQ(saved("", on), "[input.ble]\nenabled = true\n");
}

TEST(SettingsWriter, TablesOfTheWrongKindFailTheSave) {
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {"graphics = 1\n", "[graphics] is not a table in kelo.toml; not saved"},
      {"ui = 'x'\n", "[ui] is not a table in kelo.toml; not saved"},
      {"oled = []\n", "[oled] is not a table in kelo.toml; not saved"},
      {"splitscreen = true\n", "[splitscreen] is not a table in kelo.toml; not saved"},
      {"perf = 2.0\n", "[perf] is not a table in kelo.toml; not saved"},
      {"input = 0\n", "[input] is not a table in kelo.toml; not saved"},
  };
  // This one edit reaches ui, oled, splitscreen, perf and input, so each document above needs just
  // one wrong entry to fail. The perf part is all defaults and is checked all the same.
  zs::SettingsEdit e;
  e.pause_in_background = false;
  e.drift = true;
  e.split_enabled = true;
  e.perf = zs::PerfEdit{};
  e.keyboard = zs::BindingMap{{"A", "KeyX"}};
  for (const Case& c : cases) EXPECT_EQ(saved(c.doc, e), "error: " + c.error) << c.doc;
  // The graphics table is always looked at, even by an edit of [ui] alone.
  zs::SettingsEdit ui_only;
  ui_only.pause_in_background = false;
  EXPECT_EQ(saved("graphics = 1\n", ui_only), "error: [graphics] is not a table in kelo.toml; not saved");
}

TEST(SettingsWriter, TheRomPathKeepsItsBytes) {
  // A UTF-8 path is the text `path`; any other is written escaped as `path_bytes`, a valid TOML
  // text, and both read back as the same bytes. Each form replaces the other.
  struct Case {
    std::string path;
    std::string key;
    std::string written;
  } cases[] = {
      {"/games/caf\xC3\xA9 100%.z64", "path", "/games/caf\xC3\xA9 100%.z64"},
      {"/games/caf\xE9.z64", "path_bytes", "/games/caf%E9.z64"},
      {"/g/100%\xFF", "path_bytes", "/g/100%25%FF"},
      {"/g/\xE2\x82.z64", "path_bytes", "/g/%E2%82.z64"},                 // a sequence cut short
      {"/g/\xED\xA0\x80\xC3\xA9", "path_bytes", "/g/%ED%A0%80\xC3\xA9"},  // a surrogate's bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Both forms are present at the start, so a size of 1 afterwards proves that writing one
    // erased the other.
    toml::table rom{{"path", "/old.z64"}, {"path_bytes", "/older.z64"}};
    // In `path_bytes` a literal percent sign must become %25, or reading could not tell it from an
    // escape; in `path` it stays as it is. Valid UTF-8 inside a broken path is not escaped, as the
    // last case shows.
    zs::put_rom_path(rom, c.path);
    EXPECT_EQ(rom.size(), 1u);
    // This must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(rom.get_as<std::string>(c.key), nullptr);
    EXPECT_EQ(rom.get_as<std::string>(c.key)->get(), c.written);
    toml::table doc{{"rom", rom}};
    auto text = zs::serialize(doc);
    ASSERT_TRUE(text) << text.error();
    // The callback turns any line that from_text reports into a test failure, so the path must
    // come back without a complaint.
    EXPECT_EQ(zs::from_text(*text, [](const std::string& l) { ADD_FAILURE() << l; }).rom_path, c.path);
  }
}

TEST(SettingsWriter, SerialiseReadsBack) {
  toml::table doc = toml::parse("a = nan\nb = -0.0\nc = 1979-05-27T07:32:00Z\n[[arr]]\nx = 1\n[[arr]]\n[e]\n");
  auto text = zs::serialize(doc);
  ASSERT_TRUE(text) << text.error();
  // Arrays of tables follow the plain tables, so [e] precedes [[arr]] despite the byte order.
  // Empty tables and empty array elements keep their headers.
  EXPECT_EQ(*text, "a = nan\nb = -0.0\nc = 1979-05-27T07:32:00Z\n\n[e]\n\n[[arr]]\nx = 1\n\n[[arr]]\n");
  // Small floats in arrays, whose width the formatter misjudges, still read back.
  toml::table small = toml::parse("pos = [0.05, 0.0001, -0.003, 1e-300]\n");
  auto small_text = zs::serialize(small);
  ASSERT_TRUE(small_text) << small_text.error();
  // The values are compared here, not the text, so the spelling of the floats is left open.
  EXPECT_TRUE(zs::same_value(toml::parse(*small_text), small)) << *small_text;
  toml::table bad;
  // The byte 0xFF cannot occur in UTF-8, which TOML text must be, so serialising has to report an
  // error.
  bad.insert_or_assign("k", std::string("\xff"));
  EXPECT_FALSE(zs::serialize(bad));
}

TEST(SettingsWriter, EqualityHelpers) {
  using KE = zs::KeyEdit<std::string>;
  // The result is the first argument when the two differ and "leave" when they are equal. An empty
  // set and a remove count as different.
  EXPECT_TRUE(zs::text_eq(KE::set("a"), KE::set("a")).is_leave());
  EXPECT_EQ(zs::text_eq(KE::set("a"), KE::set("b")), KE::set("a"));
  EXPECT_TRUE(zs::text_eq(KE::remove(), KE::leave()).is_remove());
  EXPECT_TRUE(zs::text_eq(KE::remove(), KE::remove()).is_leave());
  EXPECT_EQ(zs::text_eq(KE::set(""), KE::remove()), KE::set(""));

  const zs::BindingMap a{{"A", "Space"}}, b{{"A", "KeyX"}};
  EXPECT_EQ(zs::map_eq(a, a), std::nullopt);
  EXPECT_EQ(zs::map_eq(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(zs::map_eq(a, b), a);
  EXPECT_EQ(zs::map_eq(a, std::nullopt), a);
  // Unequal maps also give the first argument, so an absent first map yields nullopt, the same
  // result as for equal maps.
  EXPECT_EQ(zs::map_eq(std::nullopt, a), std::nullopt);
}

TEST(SettingsWriter, LowercaseFirst) {
  EXPECT_EQ(zephlyn::lowercase_first("Access denied"), "access denied");
  EXPECT_EQ(zephlyn::lowercase_first("\xC3\x84rger"), "\xC3\xA4rger");          // Ä
  EXPECT_EQ(zephlyn::lowercase_first("\xC4\xB0x"), "i\xCC\x87x");               // İ has a two-character mapping
  EXPECT_EQ(zephlyn::lowercase_first("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCE\xA3");  // only the first changes
  // A first character without a lower case ends the matter; the later L is not touched.
  EXPECT_EQ(zephlyn::lowercase_first("9 Lives"), "9 Lives");
  EXPECT_EQ(zephlyn::lowercase_first("already"), "already");
  EXPECT_EQ(zephlyn::lowercase_first(""), "");
}

TEST(SettingsWriter, DefaultTable) {
  EXPECT_EQ(zs::default_value("graphics", "msaa", false), zs::Scalar(std::int64_t(1)));
  EXPECT_EQ(zs::default_value("graphics", "fps", true), zs::Scalar(std::int64_t(60)));
  // With nullopt there is no default to compare with, unlike a default of false or 1.
  EXPECT_EQ(zs::default_value("graphics", "widescreen", false), std::nullopt);
  // In perf even an unknown key has the default false, while an unknown key of oled has none.
  EXPECT_EQ(zs::default_value("perf", "anything", false), zs::Scalar(false));
  EXPECT_EQ(zs::default_value("splitscreen", "p2_input", false), zs::Scalar(std::string("gamepad")));
  EXPECT_EQ(zs::default_value("oled", "other", false), std::nullopt);
  EXPECT_EQ(zs::default_value("input.ble", "enabled", false), zs::Scalar(false));
  EXPECT_EQ(zs::default_value("rom", "path", false), std::nullopt);
}

}  // namespace
