// kelo.toml on disk: loading SETTINGS once, reading the document, replacing the file.
#include "zephlyn/settings/store.h"

#include <cerrno>

#include <fmt/format.h>

#include "zephlyn/settings/display.h"

namespace zephlyn::settings {
namespace {

// kelo.toml is a few kilobytes; anything near this is not a settings file.
constexpr uint64_t SETTINGS_READ_LIMIT = uint64_t{16} << 20;

std::recursive_mutex& save_lock() {
  static std::recursive_mutex m;
  return m;
}

// The file's text; none when it does not exist; the error text of any other failure.
kelo::Result<std::optional<std::string>> read_text(const std::filesystem::path& file, kelo_sys::FileOps& ops) {
  auto text = kelo_sys::files::read_text(file, SETTINGS_READ_LIMIT, ops);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<std::string>();
    return kelo::unexpected(std::move(text.error().reason));
  }
  if (!valid_utf8(*text)) return kelo::unexpected(std::string(NOT_UTF8));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Settings load_settings_from(const std::filesystem::path& file, const LineSink& out, kelo_sys::FileOps& ops) {
  auto text = read_text(file, ops);
  if (!text) {
    out(fmt::format("[config] can't read kelo.toml ({}); using defaults", text.error()));
    return Settings{};
  }
  if (!*text) return Settings{};
  return from_text(**text, out);
}

std::unique_lock<std::recursive_mutex> lock_file() { return std::unique_lock(save_lock()); }

kelo::Result<toml::table> read_document_at(const std::filesystem::path& file, kelo_sys::FileOps& ops) {
  auto guard = lock_file();
  auto text = read_text(file, ops);
  if (!text) return kelo::unexpected(fmt::format("can't read kelo.toml ({}); not overwriting it", text.error()));
  if (!*text) return toml::table{};
  try {
    return toml::parse(**text);
  } catch (const toml::parse_error& e) {
    return kelo::unexpected(fmt::format("kelo.toml is malformed ({}); not overwriting it", parse_error_text(e)));
  }
}

kelo::Status write_file_at(const std::filesystem::path& file, const toml::table& doc, const LineSink& out,
                           kelo_sys::FileOps& ops) {
  auto text = serialize(doc);
  if (!text) return kelo::unexpected(text.error());
  auto guard = lock_file();
  if (auto w = kelo_sys::files::write_atomic(file, *text, ".new", ops); !w)
    return kelo::unexpected(fmt::format("writing kelo.toml: {}", w.error().message));
  out(fmt::format("[config] saved {}", file.native()));
  return {};
}

kelo::Status save_at(const std::filesystem::path& file, const SettingsEdit& edit, bool software_gpu,
                     const LineSink& out, kelo_sys::FileOps& ops) {
  auto guard = lock_file();
  auto doc = read_document_at(file, ops);
  if (!doc) return kelo::unexpected(doc.error());
  if (auto u = update_document(*doc, edit, software_gpu); !u) return u;
  return write_file_at(file, *doc, out, ops);
}

}  // namespace zephlyn::settings
