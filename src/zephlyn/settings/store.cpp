// kelo.toml on disk: loading SETTINGS once, reading the document, replacing the file.
#include "zephlyn/settings/store.h"

#include <cerrno>

#include "kelo_base/printable.h"

#include <fmt/format.h>

#include "zephlyn/settings/display.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/toml_text.h"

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

namespace {

// kelo.toml as read: its text (empty for a missing file) and its parse, with the source positions
// the in-place editor works from.
struct Read {
  std::string text;
  toml::table doc;
};

kelo::Result<Read> read_parsed(const std::filesystem::path& file, kelo_sys::FileOps& ops) {
  auto text = read_text(file, ops);
  if (!text) return kelo::unexpected(fmt::format("can't read kelo.toml ({}); not overwriting it", text.error()));
  if (!*text) return Read{};
  try {
    toml::table doc = parse_toml(**text);
    return Read{std::move(**text), std::move(doc)};
  } catch (const toml::parse_error& e) {
    return kelo::unexpected(fmt::format("kelo.toml is malformed ({}); not overwriting it", parse_error_text(e)));
  }
}

// The edited text must read back as the document, or the whole document is written instead.
kelo::Status reads_back(const std::string& text, const toml::table& doc) {
  if (!valid_utf8(text)) return kelo::unexpected("the edited text is not valid UTF-8");
  try {
    if (same_value(parse_toml(text), doc)) return {};
    return kelo::unexpected("the edited text does not read back the same");
  } catch (const toml::parse_error& e) {
    return kelo::unexpected(fmt::format("the edited text does not read back ({})", parse_error_text(e)));
  }
}

// The keys of kelo.toml that hold one setting in two forms: the remembered ROM path as a text or as
// escaped bytes (put_rom_path), switched in their line.
constexpr KeyForms KEY_FORMS[] = {{"rom", "path", "path_bytes"}};

// The new text of kelo.toml: the old text with only what differs from `doc` changed in it, or, when
// that cannot be done, the whole document serialised (said on `out`, since the comments go).
kelo::Result<std::string> new_text(const Read& old, const toml::table& doc, const LineSink& out) {
  if (old.text.empty()) return serialize(doc);
  kelo::Result<std::string> edited = edit_in_place(old.text, old.doc, doc, KEY_FORMS);
  if (edited) {
    if (kelo::Status back = reads_back(*edited, doc); !back) edited = kelo::unexpected(back.error());
  }
  if (edited) return edited;
  out(
      fmt::format("[config] kelo.toml can't be edited in place ({}); writing the whole file, without its comments "
                  "and layout",
                  edited.error()));
  return serialize(doc);
}

kelo::Status write_text(const std::filesystem::path& file, const std::string& text, const LineSink& out,
                        kelo_sys::FileOps& ops) {
  if (auto w = kelo_sys::files::write_atomic(file, text, ".new", ops); !w) {
    // On a read-only file system the first step that changes the folder fails, whichever it is.
    if (w.error().code == EROFS) {
      auto target = kelo_sys::files::replace_target(file, ops);
      return kelo::unexpected(fmt::format("the folder {} is read-only; the settings were not saved",
                                          kelo::printable((target ? *target : file).parent_path())));
    }
    return kelo::unexpected(fmt::format("writing kelo.toml: {}", w.error().message));
  }
  out(fmt::format("[config] saved {}", kelo::printable(file)));
  return {};
}

}  // namespace

kelo::Result<toml::table> read_document_at(const std::filesystem::path& file, kelo_sys::FileOps& ops) {
  auto guard = lock_file();
  auto r = read_parsed(file, ops);
  if (!r) return kelo::unexpected(r.error());
  return std::move(r->doc);
}

kelo::Status write_file_at(const std::filesystem::path& file, const toml::table& doc, const LineSink& out,
                           kelo_sys::FileOps& ops) {
  auto guard = lock_file();
  // The file as it is now (the caller's read under the same lock): what the edit is made over. A
  // file that can no longer be read is replaced whole.
  auto old = read_parsed(file, ops);
  // By pointer: a copy of the parsed table would lose the source positions the edit works from.
  const Read none;
  const Read* over = old ? &*old : &none;
  auto text = new_text(*over, doc, out);
  if (!text) return kelo::unexpected(text.error());
  return write_text(file, *text, out, ops);
}

kelo::Status save_at(const std::filesystem::path& file, const SettingsEdit& edit, bool software_gpu,
                     const LineSink& out, kelo_sys::FileOps& ops) {
  auto guard = lock_file();
  auto old = read_parsed(file, ops);
  if (!old) return kelo::unexpected(old.error());
  toml::table doc = old->doc;
  if (auto u = update_document(doc, edit, software_gpu); !u) return u;
  auto text = new_text(*old, doc, out);
  if (!text) return kelo::unexpected(text.error());
  return write_text(file, *text, out, ops);
}

}  // namespace zephlyn::settings
