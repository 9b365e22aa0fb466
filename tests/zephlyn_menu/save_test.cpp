// Saving the menu's settings: only what changed reaches kelo.toml, through the settings writer.
#include <set>
#include <sstream>

#include "menu_fixture.h"
#include "zephlyn/menu/save.h"
#include "zephlyn/settings/edit.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;

// A kelo.toml as the writer writes it, with keys the menu manages, keys it does not, and tables no
// part of the program knows.
const char* const FILE_TEXT =
    "[graphics]\n"
    "msaa = 8\n"
    "scale = 1.5\n"
    "widescreen = '21:9'\n"
    "fill_screen = false\n"
    "linux_window = 'x11'\n"
    "\n"
    "[hud]\n"
    "speed = [ 4, -2 ]\n"
    "\n"
    "[rom]\n"
    "path = '/roms/game.z64'\n"
    "\n"
    "[zzz]\n"
    "kept = true\n";

std::string canonical(std::string_view text) {
  toml::table doc = toml::parse(text);
  auto s = settings::serialize(doc);
  return s ? *s : std::string();
}

std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.insert(l);
  return out;
}

class MenuSave : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    before = canonical(FILE_TEXT);
    ASSERT_FALSE(before.empty());
    put(host.toml(), before);
    host.started.msaa = 8;
    host.started.widescreen = opts::WidescreenSetting::on(21.0f / 9.0f);
  }
  std::string before;
};

TEST_F(MenuSave, OpenAndCloseWithoutAChangeWritesNothing) {
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::AntiAliasing, +1, true);  // 8 -> Off
  step(SettingId::AntiAliasing, +1, true);  // Off -> 4×
  step(SettingId::AntiAliasing, +1, true);  // back to 8×
  m.close(host);
  EXPECT_EQ(bytes_of(host.toml()), before);
  EXPECT_EQ(host.saves(), 0);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_FALSE(m.pending_toast);
}

TEST_F(MenuSave, AVolumeChangeWritesOnlyTheVolume) {
  Menu& m = open();
  step(SettingId::Volume, -1);
  m.close(host);
  EXPECT_EQ(host.lines, std::vector<std::string>{"[config] saved " + host.toml().native()});
  const std::string after = bytes_of(host.toml());
  std::multiset<std::string> added = lines_of(after), removed = lines_of(before);
  for (const std::string& l : lines_of(before))
    if (auto at = added.find(l); at != added.end()) added.erase(at);
  for (const std::string& l : lines_of(after))
    if (auto at = removed.find(l); at != removed.end()) removed.erase(at);
  EXPECT_EQ(added, std::multiset<std::string>{"volume = 0.9"});
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(m.pending_toast);  // the volume needs no restart
}

TEST_F(MenuSave, AntiAliasingNamesTheRestartAndReopensAsSaved) {
  put(host.toml(), "");
  host.started.msaa = 1;
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::AntiAliasing, +1);
  m.close(host);
  EXPECT_EQ(m.pending_toast, "Saved. Restart Zephlyn to apply: Anti-aliasing");
  EXPECT_EQ(m.pending,
            (RestartValues{std::nullopt, opts::WidescreenSetting::on(21.0f / 9.0f), 4, false, false, false}));
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["msaa"].value<int64_t>(), 4);
  // Reopened in the same run: the saved value, the restart still pending.
  open();
  EXPECT_EQ(m.msaa, 4u);
  go(MenuPage::Display);
  EXPECT_EQ(m.rows().front(), MenuRow::of(Kind::RestartNow));
  EXPECT_EQ(m.row_text(SettingId::AntiAliasing).value, "4×");
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
}

TEST_F(MenuSave, TwoRestartChangesInOrder) {
  Menu& m = open();
  go(MenuPage::Display);
  m.msaa = 4;
  step(SettingId::Widescreen, +1);  // 21:9 -> Off (wraps); Fill screen was set apart (off) and stays
  EXPECT_FALSE(m.fill_screen);
  EXPECT_EQ(m.restart_changes(), (std::vector<std::string_view>{"Anti-aliasing", "Widescreen"}));
  m.close(host);
  EXPECT_EQ(m.pending_toast, "Saved. Restart Zephlyn to apply: Anti-aliasing, Widescreen");
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["widescreen"].value<std::string>(), "0");
  EXPECT_FALSE(doc["graphics"]["fill_screen"]);  // off with Off is the automatic value
}

TEST_F(MenuSave, ResetToDefaultsRemovesTheWidescreenAndFillScreenKeys) {
  opts::set_runtime_widescreen(1920, 1080);
  window.render_scale = 1.5f;
  Menu& m = open();
  go(MenuPage::Display);
  activate(MenuRow::of(Kind::ResetDefaults));
  m.close(host);
  toml::table doc = toml::parse(bytes_of(host.toml()));
  const toml::table& g = *doc["graphics"].as_table();
  EXPECT_FALSE(g.contains("widescreen"));
  EXPECT_FALSE(g.contains("fill_screen"));
  EXPECT_FALSE(g.contains("msaa"));   // equal to its default
  EXPECT_FALSE(g.contains("scale"));  // likewise
  EXPECT_EQ(g["linux_window"].value<std::string>(), "x11");
  EXPECT_EQ(doc["zzz"]["kept"].value<bool>(), true);
  EXPECT_EQ(doc["rom"]["path"].value<std::string>(), "/roms/game.z64");
  EXPECT_TRUE(doc["hud"]["speed"].is_array());
}

TEST_F(MenuSave, AnUnreadableOrMalformedFileIsLeftAsItWas) {
  struct Case {
    std::string text, error_start, error_end;
  };
  const Case cases[] = {
      {"[graphics\nmsaa = 4\n", "kelo.toml is malformed (", "); not overwriting it"},
      {"msaa = \"\xff\"\n", "can't read kelo.toml (stream did not contain valid UTF-8); not overwriting it", ""},
  };
  for (const Case& c : cases) {
    put(host.toml(), c.text);
    host.lines.clear();
    menu.reset();
    Menu& m = open();
    step(SettingId::Volume, -1);
    m.close(host);
    EXPECT_EQ(bytes_of(host.toml()), c.text);
    ASSERT_TRUE(m.pending_toast);
    const std::string_view lead = "Couldn't save settings: ";
    ASSERT_TRUE(m.pending_toast->starts_with(lead)) << *m.pending_toast;
    const std::string error = m.pending_toast->substr(lead.size());
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_TRUE(error.ends_with(c.error_end)) << error;
    EXPECT_EQ(host.lines, std::vector<std::string>{"[settings] " + error});
    EXPECT_FALSE(m.pending);
  }
}

TEST_F(MenuSave, BindingsAndOverlayGoWhole) {
  Menu& m = open();
  input::set_key_overrides({{"A", "KeyX"}});
  m.perf.position = std::pair(0.123456f, 0.5f);
  m.close(host);
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["input"]["keyboard"]["A"].value<std::string>(), "KeyX");
  const toml::array* pos = doc["perf"]["pos"].as_array();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->at(0).value<double>(), 0.1235);
}

TEST_F(MenuSave, TheSwitch2ToggleIsSavedAndItsDefaultRemovesTheKey) {
  Menu& m = open();
  go(MenuPage::Controls);
  step(SettingId::Switch2, +1);
  m.close(host);
  EXPECT_EQ(host.calls, std::vector<std::string>{"ble on"});
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["input"]["ble"]["enabled"].value<bool>(), true);
  EXPECT_EQ(doc["graphics"]["linux_window"].value<std::string>(), "x11");
  // The next open finds the controllers on; switched off again, the default leaves no key behind.
  host.ble.enabled = true;
  open();
  go(MenuPage::Controls);
  step(SettingId::Switch2, +1);
  m.close(host);
  EXPECT_EQ(host.saves(), 2);
  doc = toml::parse(bytes_of(host.toml()));
  EXPECT_FALSE(doc["input"]["ble"]["enabled"]);
  EXPECT_FALSE(doc["input"]["ble"]);
  EXPECT_EQ(doc["zzz"]["kept"].value<bool>(), true);
}

TEST(MenuPatch, EqualityRules) {
  opts::PerfOverlayConfig a, b;
  EXPECT_TRUE(perf_config_eq(a, b));
  a.position = std::pair(0.5f, 0.5f);
  EXPECT_FALSE(perf_config_eq(a, b));
  b.position = std::pair(0.5f, 0.5f);
  EXPECT_TRUE(perf_config_eq(a, b));
  b.corner = PerfCorner::TopLeft;
  EXPECT_FALSE(perf_config_eq(a, b));

  settings::Settings now, before;
  now.scale = std::numeric_limits<float>::quiet_NaN();
  before.scale = now.scale;
  EXPECT_TRUE(settings_patch(now, before).scale);  // NaN is never equal
  now.scale = before.scale = 1.25f;
  EXPECT_TRUE(patch_is_empty(settings_patch(now, before)));
  now.widescreen = "16:9";
  const settings::SettingsEdit e = settings_patch(now, before);
  EXPECT_EQ(e.widescreen, "16:9");
  EXPECT_TRUE(e.fill_screen.is_remove());  // written along with the widescreen text: automatic
  EXPECT_EQ(p2_input_text(input::PlayerTwoInput::gamepad("Pad#2")), "gamepad:Pad#2");
  EXPECT_EQ(p2_input_text(input::PlayerTwoInput::ble()), "ble");
}

}  // namespace
}  // namespace zephlyn::menu::test
