// kelo.toml of this process: the file in the data folder, SETTINGS loaded once, and the writer's
// steps on that file.
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/sys/sys.h"

namespace zephlyn::settings {

const Settings& SettingsCell::get() const {
  // A function-local static: the first thread runs the load, any other thread that arrives during
  // it waits, and every later access returns the same value.
  static const Settings loaded = load_settings();
  return loaded;
}

std::filesystem::path kelo_toml_path() { return sys::data_dir() / "kelo.toml"; }

Settings load_settings() { return load_settings_from(kelo_toml_path()); }

kelo::Result<toml::table> read_document() { return read_document_at(kelo_toml_path()); }

kelo::Status write_file(const toml::table& doc) { return write_file_at(kelo_toml_path(), doc); }

kelo::Status save(SettingsEdit edit) {
  return save_at(kelo_toml_path(), edit, SOFTWARE_GPU.load(std::memory_order_relaxed));
}

}  // namespace zephlyn::settings
