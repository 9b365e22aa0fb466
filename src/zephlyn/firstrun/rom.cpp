#include "zephlyn/firstrun/rom.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_platform/pi_rom.h"
#include "kelo_rom/header.h"
#include "kelo_rom/rom.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
#include "zephlyn/env.h"
#include "zephlyn/message_box.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ONLY_US = "only the US (USA) ROM works";
// The most refused files the welcome box names, one or two lines each: a box has no scroll bar, and
// one taller than the screen would hide its buttons (a folder full of zip archives, say).
constexpr size_t WELCOME_FILES_TOLD = 5;
constexpr std::string_view ONLY_US_VERSION =
    "Only the US (USA) version works (.z64, .n64 or .v64, or a .zip containing one).";

// The error's text with a blank line and the player's words for the file, when there are any.
RomChoice explicit_failure(const kelo_rom::Error& e, const fs::path& path) {
  if (std::optional<std::string> problem = rom_problem_text(path))
    return {RomChoice::Error{kelo_rom::error(fmt::format("{}\n\n{}", e.text(), *problem))}};
  return {RomChoice::Error{e}};
}

RomChoice loaded_or_error(kelo_rom::Result<fs::path> loaded) {
  if (loaded) return {RomChoice::Path{*loaded}};
  return {RomChoice::Error{std::move(loaded).error()}};
}

kelo_sys::dialog::Request rom_request(std::string title) {
  return {std::move(title),
          {{"N64 ROM (USA)", {"z64", "Z64", "n64", "N64", "v64", "V64", "zip", "ZIP"}}, {"All files", {"*"}}},
          {}};
}

// Remembers the accepted path in [rom] of kelo.toml, in the form its bytes allow; the message when
// that fails.
kelo::Status remember(const fs::path& path) {
  const auto lock = settings::lock_file();
  kelo::Result<toml::table> doc = settings::read_document();
  if (!doc) return kelo::unexpected(std::move(doc).error());
  toml::node* rom = doc->get("rom");
  if (!rom) rom = &doc->insert_or_assign("rom", toml::table{}).first->second;
  if (!rom->is_table()) return kelo::unexpected(std::string("[rom] is not a table in kelo.toml; not saved"));
  settings::put_rom_path(*rom->as_table(), path.native());
  return settings::write_file(*doc);
}

// Why the remembered path, which names no file, is passed over.
std::string passed_over(const fs::path& path) {
  if (kelo_sys::files::is_dir(path)) return "it is a folder";
  kelo_sys::IoResult<kelo_sys::files::FileIdentity> there = kelo_sys::files::identity(path);
  if (!there && (there.error().code == ENOENT || there.error().code == ENOTDIR)) return "it does not exist";
  if (!there) return fmt::format("it cannot be looked at ({})", there.error().reason);
  return "it is not a file";
}

// Why a file that read_rom_file refused is not used: the box's title, what is wrong with the file,
// what to do about it (its words start with the space or blank line that parts them from `what`),
// and the error itself where the player is shown it.
struct Refused {
  std::string title;
  std::string what;
  std::string advice;
  std::optional<std::string> details;
};

Refused refused(const fs::path& path, const kelo_rom::Error& e) {
  // Nothing at the path, or a folder: nothing that antivirus software or another program could be
  // holding.
  if (e.io && (e.code == ENOENT || e.code == ENOTDIR))
    return {
        "The file is gone",
        fmt::format("Zephlyn couldn't find {}: the file doesn't exist (it may have been moved, renamed or deleted).",
                    kelo::printable(path)),
        " Please pick another file.", std::nullopt};
  if (e.io && e.code == EISDIR)
    return {"Not a file", fmt::format("{} is a folder, not a file.", kelo::printable(path)),
            " Please pick the ROM file itself.", std::nullopt};
  if (e.io)
    return {"Couldn't read the file", fmt::format("Zephlyn couldn't read {}: {}", kelo::printable(path), e.text()),
            "\n\nIf antivirus software is involved, allow Zephlyn and pick the file again. Otherwise please pick "
            "another file.",
            std::nullopt};
  if (std::optional<std::string> problem = rom_problem_text(path))
    return {"Not the right ROM", *problem, fmt::format("\n\n{} Please pick another file.", ONLY_US_VERSION),
            std::nullopt};
  return {"Not the right ROM", "This file isn't a Helvane 64 ROM this game can use.",
          fmt::format(" {} Please pick another file.", ONLY_US_VERSION), e.text()};
}

}  // namespace

RomChoice choose_rom(const std::optional<fs::path>& arg, kelo_sys::dialog::FileDialogs& dialogs) {
  const std::optional<std::string> rom_var = env::raw("KELO_ROM");
  const std::optional<std::string>& remembered = settings::SETTINGS->rom_path;
  const bool interactive = dialogs_allowed();

  // An explicit path never leads to the search, a dialog or remembering.
  if (arg || rom_var) {
    const fs::path path = arg ? *arg : fs::path(*rom_var);
    kelo_rom::Result<fs::path> loaded = kelo_platform::pi::load_rom(path);
    if (loaded) return {RomChoice::Path{*loaded}};
    return explicit_failure(loaded.error(), path);
  }

  bool remembered_gone = false;
  // What the search's failure adds where no dialog follows: the remembered path it went without, and why.
  std::optional<std::string> went_without;
  if (remembered) {
    remembered_gone = true;
    const fs::path path(*remembered);
    if (!kelo_sys::files::is_file(path)) {
      went_without = fmt::format("The ROM remembered in kelo.toml ([rom] path), {}, was passed over: {}.",
                                 kelo::printable(path), passed_over(path));
    } else {
      kelo_rom::Result<fs::path> loaded = kelo_platform::pi::load_rom(path);
      if (loaded) return {RomChoice::Path{*loaded}};
      if (!interactive) return {RomChoice::Error{std::move(loaded).error()}};
      settings::stderr_line(fmt::format("[kelo] remembered ROM unusable ({}); searching again", loaded.error().text()));
      if (loaded.error().io)
        show_message_box(MessageBoxKind::Error, "Couldn't read the file",
                         fmt::format("Zephlyn couldn't read {}: {}", kelo::printable(path), loaded.error().text()));
    }
  }

  std::vector<kelo_platform::pi::RefusedRom> refused_files;
  kelo_rom::Result<fs::path> found = kelo_platform::pi::load_rom(std::nullopt, refused_files);
  if (!found && !interactive && went_without)
    return {RomChoice::Error{kelo_rom::error(fmt::format("{}\n\n{}", found.error().text(), *went_without))}};
  if (found || !interactive) return loaded_or_error(std::move(found));
  return ask_for_rom(remembered_gone, dialogs, refused_files);
}

std::optional<fs::path> rom_folder() {
  if (std::optional<std::string> appimage = env::raw("APPIMAGE"); appimage && fs::path(*appimage).has_parent_path())
    return fs::path(*appimage).parent_path();
  if (auto exe = kelo_sys::process::exe_path(); exe && exe->has_parent_path()) return exe->parent_path();
  return std::nullopt;
}

RomChoice ask_for_rom(bool remembered_gone, kelo_sys::dialog::FileDialogs& dialogs,
                      const std::vector<kelo_platform::pi::RefusedRom>& refused_files) {
  if (env::present("KELO_NO_FILE_DIALOG")) return {RomChoice::None{}};
  std::string welcome = fmt::format(
      "{}Zephlyn plays your own copy of Helvane 64. Choose the game file (the ROM) you made from your cartridge: a "
      ".z64, .n64 or .v64 file, or a .zip containing one. Only the US version works.\n\nTip: put the file next to "
      "{} and it is found automatically.",
      remembered_gone ? "The ROM you used last time can't be found anymore. " : "", "zephlyn");
  if (!refused_files.empty())
    welcome += "\n\nZephlyn found these files, which it can't use:" +
               refused_lines(rom_folder(), refused_files, WELCOME_FILES_TOLD);
  switch (show_message_box(MessageBoxKind::NoticeOkCancel, "Welcome to Zephlyn", welcome)) {
    case MessageBoxAnswer::Ok: break;
    case MessageBoxAnswer::NotShown:
      // No box can be shown here: the window asks instead.
      settings::stderr_line("[kelo] the welcome box couldn't be shown; asking for the ROM in the window");
      return {RomChoice::None{}};
    default: no_rom_chosen();
  }
  std::string title = "Select your Helvane 64 (USA) ROM file";
  for (;;) {
    const kelo_sys::dialog::Answer answer = dialogs.open_file(rom_request(title));
    switch (answer.kind) {
      case kelo_sys::dialog::Answer::Kind::Cancelled: no_rom_chosen();
      case kelo_sys::dialog::Answer::Kind::Unavailable:
        // Without a file dialog the window's ROM-needed screen takes the file instead.
        settings::stderr_line(
            fmt::format("[kelo] {}; asking for the ROM in the window", kelo_sys::dialog::no_answer_text(answer)));
        return {RomChoice::None{}};
      case kelo_sys::dialog::Answer::Kind::Chosen: break;
    }
    kelo::Expected<fs::path, RomRefusal> tried = try_rom_file(answer.path);
    if (tried) return {RomChoice::Path{*tried}};
    show_message_box(MessageBoxKind::Error, tried.error().title, tried.error().text);
    title = "That file didn't work \u2014 select the Helvane 64 (USA) ROM file";
  }
}

kelo::Expected<fs::path, RomRefusal> try_rom_file(const fs::path& path) {
  kelo_rom::Result<kelo_rom::RomBytes> image = kelo_platform::pi::read_rom_file(path);
  if (!image) {
    const kelo_rom::Error& e = image.error();
    settings::stderr_line(
        fmt::format("{} is not a usable Helvane 64 ROM ({}); {}", kelo::printable(path), e.text(), ONLY_US));
    const Refused r = refused(path, e);
    std::string text = r.what + r.advice;
    if (r.details) text += "\n\nDetails: " + *r.details;
    return kelo::unexpected(RomRefusal{r.title, std::move(text)});
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  if (kelo::Status saved = remember(absolute); !saved)
    settings::stderr_line(fmt::format("[kelo] couldn't remember the ROM path ({})", saved.error()));
  kelo_platform::pi::install_rom(std::move(*image));
  return absolute;
}

std::optional<std::string> rom_problem_text(const fs::path& path) {
  // The header is all that is looked at: its first 64 bytes.
  kelo_sys::IoResult<std::FILE*> opened = kelo_sys::files::open_regular_stream(path);
  if (!opened) return std::nullopt;
  std::array<uint8_t, 64> head{};
  const size_t n = std::fread(head.data(), 1, head.size(), *opened);
  const bool failed = std::ferror(*opened) != 0;
  std::fclose(*opened);
  if (failed) return std::nullopt;
  const std::span<const uint8_t> bytes(head.data(), n);
  if (n >= 4 && std::memcmp(head.data(), "PK\x03\x04", 4) == 0) return std::nullopt;
  using Kind = kelo_rom::header::HeaderVerdict::Kind;
  const kelo_rom::header::HeaderVerdict verdict = kelo_rom::header::parse(bytes);
  switch (verdict.kind) {
    case Kind::NotN64: return std::string("This isn't an N64 ROM file.");
    case Kind::OtherGame: return fmt::format("This is a ROM of another game ({}).", verdict.text);
    case Kind::OtherRegion:
      return fmt::format("This is the {} version of Helvane 64. Zephlyn only works with the US version.", verdict.text);
    case Kind::UsRom: break;
  }
  return std::string("This Helvane 64 (US) file is modified or a bad dump.");
}

std::string no_usable_rom_text(int check, const std::optional<fs::path>& folder,
                               const std::vector<kelo_platform::pi::RefusedRom>& refused_files) {
  return fmt::format("Check {}: no usable ROM was found there yet. {}", check, ONLY_US_VERSION) +
         refused_lines(folder, refused_files);
}

std::string refused_lines(const std::optional<fs::path>& folder,
                          const std::vector<kelo_platform::pi::RefusedRom>& refused_files, size_t at_most) {
  std::string text;
  // The search may come to one file by two paths (the current folder, when the program is started in
  // its own, and the program's folder, both as the system resolves them): it is told once.
  const auto whole = [](const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return (ec ? p : absolute).lexically_normal();
  };
  const std::optional<fs::path> shown = folder ? std::optional<fs::path>(whole(*folder)) : std::nullopt;
  std::vector<fs::path> told;
  for (const kelo_platform::pi::RefusedRom& f : refused_files) {
    const fs::path at = whole(f.path);
    if (std::find(told.begin(), told.end(), at) != told.end()) continue;
    told.push_back(at);
    if (told.size() > at_most) continue;
    const Refused r = refused(f.path, f.error);
    text += fmt::format("\n{}: {}", kelo::printable(shown && at.parent_path() == *shown ? at.filename() : at), r.what);
    if (r.details) text += " Details: " + *r.details;
  }
  if (const size_t more = told.size() > at_most ? told.size() - at_most : 0; more == 1)
    text += "\nand 1 more file it can't use.";
  else if (more > 1) text += fmt::format("\nand {} more files it can't use.", more);
  return text;
}

void no_rom_chosen() {
  settings::stderr_line(
      "No ROM selected: pick again on the next start, or set it in kelo.toml ([rom] path) / KELO_ROM to skip this "
      "dialog. Only the US (USA) ROM works.");
  show_message_box(MessageBoxKind::Notice, "Zephlyn", "No game file chosen. Start Zephlyn again when you have it.");
  std::fflush(stderr);
  kelo::exit_now(0);
}

}  // namespace zephlyn::firstrun
