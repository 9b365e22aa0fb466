// A menu under test: a fresh data folder (also the process's, so kelo.toml and the packs folder are
// the test's), a host that records what the menu asked for and saves with the real writer, an
// injected clock, and a window snapshot of a 1920×1080 monitor.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kelo_game/dylib.h"
#include "support/wait.h"
#include "zephlyn/audio/audio.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::menu {

// Rows in test messages: kind, payload and slot index.
inline void PrintTo(const MenuRow& r, std::ostream* os) {
  *os << "row(kind " << int(r.kind) << ", payload " << int(r.payload) << ", index " << r.index << ")";
}

}  // namespace zephlyn::menu

namespace zephlyn::menu::test {

namespace fs = std::filesystem;

inline std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

class FakeHost : public MenuHost {
 public:
  fs::path dir;
  Instant t = Instant{} + std::chrono::hours(1);
  std::vector<std::string> lines;  // printed lines, the writer's "[config] saved" included
  std::vector<std::string> calls;  // what the menu asked for, in order
  bool software = false;
  RestartValues started;
  std::optional<std::string_view> forced;
  BleStatus ble;
  bool disabled = false;
  std::string off_note = "save file couldn't be read";
  bool running = false;
  std::optional<std::string> folder_error;
  std::optional<std::string> open_error;          // what open_folder fails with
  sys::FolderOpener* opener = nullptr;            // when set, folders are shown through it (xdg-open on PATH)
  std::vector<sys::OpenerFailure> late_failures;  // what folder_failures hands over next
  sys::OpenerId openers = 0;                      // the openers started without `opener`, numbered from 1
  std::optional<kelo_sys::IoError> spawn_error;
  kelo_game::dylib::GameModule module;
  std::int32_t split = 0, split_req = -1, collide = 0, share = 0, layout = 0;
  bool module_loaded = false;
  CaptureCells* cells = nullptr;  // when set, the captures' arms and disarms go on to these

  FakeHost() {
    module.split = &split;
    module.split_req = &split_req;
    module.split_collide = &collide;
    module.split_share = &share;
    module.split_layout = &layout;
  }
  fs::path toml() const { return dir / "kelo.toml"; }
  int saves() const {
    int n = 0;
    for (const std::string& l : lines) n += l.starts_with("[config] saved") ? 1 : 0;
    return n;
  }

  Instant now() override { return t; }
  void print(const std::string& line) override { lines.push_back(line); }
  kelo::Status save_settings(const settings::SettingsEdit& edit) override {
    return settings::save_at(toml(), edit, software, [this](const std::string& l) { lines.push_back(l); });
  }
  RestartValues started_values() override { return started; }
  bool software_gpu() override { return software; }
  fs::path data_dir() override { return dir; }
  kelo::Status create_folder(const fs::path& path) override {
    calls.push_back("create " + path.filename().string());
    if (folder_error) return kelo::unexpected(*folder_error);
    fs::create_directories(path);
    return {};
  }
  kelo::Result<sys::OpenerId> open_folder(const fs::path& path) override {
    calls.push_back("open " + path.native());
    if (open_error) return kelo::unexpected(*open_error);
    if (opener) return opener->open(path);
    return ++openers;
  }
  std::vector<sys::OpenerFailure> folder_failures() override {
    if (opener) return opener->take_failures();
    return std::exchange(late_failures, {});
  }
  fs::path save_path() override { return dir / "kelo.eep"; }
  bool saving_disabled() override { return disabled; }
  std::string saving_off_note() override { return off_note; }
  // A restart's new run: started (pid 4242) unless spawn_error says why not, on the restart's own
  // thread once `held` (when set) has been let go of.
  std::unique_ptr<sys::RestartUnderWay> begin_restart(sys::RestartHost& host,
                                                      std::optional<std::string> notice) override {
    calls.push_back("restart: " + notice.value_or("no notice"));
    sys::RelaunchCommand command{"/nonexistent/zephlyn", {"/nonexistent/zephlyn"}, std::move(notice)};
    return sys::begin_restart(
        host, command, [error = spawn_error, held = held](const sys::RelaunchCommand&) -> kelo_sys::IoResult<pid_t> {
          if (held) (void)kelo_test::wait_until([&] { return !held->load(); }, std::chrono::seconds(30));
          if (error) return kelo::unexpected(*error);
          return pid_t{4242};
        });
  }
  std::shared_ptr<std::atomic<bool>> held;
  const kelo_game::dylib::GameModule* game_module() override { return module_loaded ? &module : nullptr; }
  void set_ble_enabled(bool on) override { calls.push_back(on ? "ble on" : "ble off"); }
  std::optional<std::string_view> ble_forced_by() override { return forced; }
  BleStatus ble_status() override { return ble; }
  void arm_key_capture() override {
    calls.push_back("arm key");
    if (cells) cells->arm_key_capture();
  }
  void disarm_key_capture() override {
    calls.push_back("disarm key");
    if (cells) cells->disarm_key_capture();
  }
  void arm_pad_capture() override {
    calls.push_back("arm pad");
    if (cells) cells->arm_pad_capture();
  }
  void disarm_pad_capture() override {
    calls.push_back("disarm pad");
    if (cells) cells->disarm_pad_capture();
  }
  void unlock_everything(Menu&) override { calls.push_back("unlock"); }
  void restore_save(Menu&) override { calls.push_back("restore"); }
  bool start_transfer(TransferDirection d) override {
    if (running) return false;
    running = true;
    calls.push_back(d == TransferDirection::Export ? "export" : "import");
    return true;
  }
  bool transfer_running() override { return running; }
};

inline WindowSnapshot window_1080p() {
  WindowSnapshot w;
  w.monitor_width = 1920;
  w.monitor_height = 1080;
  w.monitor_refresh_mhz = 60000;
  w.video_modes = {{1920, 1080, 60000}, {1280, 720, 60000}, {1920, 1080, 144000}};
  w.render_size = [](float s) {
    return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(320 * s),
                                                   static_cast<std::uint32_t>(240 * s));
  };
  return w;
}

// Each case runs in its own process: the data folder is set before the settings are first read.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelo-menu-XXXXXX").string();
    host.dir = mkdtemp(t.data());
    setenv("KELO_DATA_DIR", host.dir.c_str(), 1);
    for (const char* v : {"KELO_TEX_PACKS", "KELO_SPLIT_COLLIDE", "KELO_SPLIT_SHARE", "KELO_SPLIT_LAYOUT",
                          "KELO_SPLITSCREEN", "KELO_P2_INPUT", "KELO_EEP"})
      unsetenv(v);
  }
  void TearDown() override { fs::remove_all(host.dir); }

  Menu& open() {
    open_menu(menu, window, host);
    return *menu;
  }
  void select(const MenuRow& row) {
    const std::vector<MenuRow> r = menu->rows();
    const auto at = std::find(r.begin(), r.end(), row);
    ASSERT_NE(at, r.end());
    menu->selected = static_cast<std::uint64_t>(at - r.begin());
  }
  void select(SettingId id) { select(MenuRow::setting(id)); }
  void go(MenuPage page) { menu->page = page; }
  void activate(const MenuRow& row) {
    select(row);
    menu->activate(host);
  }
  void step(SettingId id, int dir, bool wrap = false) {
    select(id);
    menu->change_value(host, dir, wrap);
  }
  // The end of the restart under way, once its new run has answered (within 30 s); none without one.
  std::optional<Menu::RestartEnd> restart_end() {
    std::optional<Menu::RestartEnd> end;
    (void)kelo_test::wait_until([&] { return (end = menu->take_restart_outcome()).has_value(); },
                                std::chrono::seconds(30));
    return end;
  }

  FakeHost host;
  WindowSnapshot window = window_1080p();
  std::optional<Menu> menu;
};

}  // namespace zephlyn::menu::test
