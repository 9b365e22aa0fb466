#include "zephlyn/firstrun/failure_text.h"

#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"

#include <fmt/format.h>

#include <cerrno>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

std::string write_message(const fs::path& root, std::string_view error, bool antivirus) {
  return fmt::format(
      "Zephlyn couldn't write its files to {}. Please check that this drive has about 200 MB free and "
      "that the folder isn't read-only{}, then try again.\n\n({})",
      kelo::printable(root), antivirus ? " (antivirus software can also block it)" : "", error);
}

SetupFailure fetch_failure_text(const kelo_cbuild::fetch::FetchError& e, const fs::path& root) {
  using K = kelo_cbuild::fetch::FetchError::Kind;
  switch (e.kind) {
    case K::Download:
      return SetupFailure::make(
          "Zephlyn couldn't download the game's source code from GitHub. Please check your internet connection and "
          "try again. If you use a proxy, set the HTTPS_PROXY environment variable.");
    case K::Status:
      return SetupFailure::make(fmt::format(
          "GitHub refused the download (HTTP {}). Please report this at https://github.com/zephlyn/zephlyn/issues "
          "and attach the log file.",
          e.status));
    case K::Mismatch:
      return SetupFailure::make(fmt::format(
          "The downloaded source code doesn't match the expected version ({}). Please try again; if it keeps "
          "happening, report it with the log file.",
          e.path));
    case K::Archive:
      return SetupFailure::make(
          "The downloaded source code was incomplete or damaged. Please try again; if it keeps happening, report it "
          "with the log file.");
    case K::Io: break;
  }
  if (!e.in_the_way.empty()) return SetupFailure::make(in_the_way_message(root, e.in_the_way, e.display()));
  // The player's own source (a local zip or tree) that cannot be read is not a full disk.
  if (!e.path.empty()) return SetupFailure::make(read_message(e.path, e.display()));
  return SetupFailure::make(write_message(root, e.display(), true));
}

SetupFailure build_failure_text(const kelo_cbuild::build::BuildError& e, const fs::path& root) {
  using K = kelo_cbuild::build::BuildError::Kind;
  switch (e.kind) {
    case K::Toolchain:
      if (e.stopped) {
        return SetupFailure::make(
            "The bundled compiler (toolchain/zig) didn't answer when Zephlyn asked for its version, so Zephlyn "
            "stopped it. Antivirus software that holds programs while it scans them can cause this: allow Zephlyn in "
            "your antivirus, or extract the Zephlyn zip again, then try again.");
      }
      return SetupFailure::make(
          "The bundled compiler (toolchain/zig) couldn't run: it is missing or was blocked, often by antivirus "
          "software. Extract the Zephlyn zip again, or allow Zephlyn in your antivirus, then try again.");
    case K::Io:
      if (!e.in_the_way.empty()) return SetupFailure::make(in_the_way_message(root, e.in_the_way, e.display()));
      return SetupFailure::make(write_message(root, e.display(), true));
    default:
      return SetupFailure::make(
          "Building the game failed. Please report this and attach the log file. (If antivirus software removed "
          "files while the game was being built, allowing Zephlyn and trying again may help.)");
  }
}

LoadErrorClass classify_load_error(std::string text, std::string_view module) {
  // The module's path says nothing of the failure, whatever its folders are called.
  if (!module.empty())
    for (size_t at; (at = text.find(module)) != std::string::npos;) text.erase(at, module.size());
  for (char& c : text) c = kelo::ascii_lower(c);
  if (text.find("address range taken") != std::string::npos) return LoadErrorClass::RangeTaken;
  if (text.find("could not load") == std::string::npos) return LoadErrorClass::Unusable;
  for (std::string_view p : {"cannot find", "not be found", "no such file", "access is denied", "permission denied"})
    if (text.find(p) != std::string::npos) return LoadErrorClass::Unreadable;
  // The loader's own check of the file's ELF image, and the system loader's words for a file that is no
  // module.
  for (std::string_view p : {"cut short", "damaged elf image", "file too short", "invalid elf header"})
    if (text.find(p) != std::string::npos) return LoadErrorClass::Damaged;
  return LoadErrorClass::Unusable;
}

LoadErrorClass check_error_class(const kelo_cbuild::build::ModuleCheck& checked) {
  using Verdict = kelo_cbuild::build::ModuleCheck::Verdict;
  switch (checked.verdict) {
    case Verdict::Damaged:
    case Verdict::Unrecorded: return LoadErrorClass::Damaged;
    case Verdict::Unreadable:
      return checked.code == ENOENT || checked.code == EACCES ? LoadErrorClass::Unreadable : LoadErrorClass::Unusable;
    case Verdict::Whole: break;
  }
  return LoadErrorClass::Unusable;
}

std::string read_message(std::string_view path, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't read the game's source code at {}. Please check that it is there and readable, then try "
      "again.\n\n({})",
      path, error);
}

std::string in_the_way_message(const fs::path& root, std::string_view file, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't make its folders in {}: {} is in the way, where a folder belongs. Please move or delete it, "
      "then try again.\n\n({})",
      kelo::printable(root), file, error);
}

std::string read_only_message(const fs::path& root, const fs::path& folder, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't write its files to {}: the folder {} is read-only. Please make it writable and try again, or "
      "set KELO_DATA_DIR to a folder you can write to and start Zephlyn again.\n\n({})",
      kelo::printable(root), kelo::printable(folder), error);
}

std::string log_in_the_way_message(const fs::path& log, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't write its log: {} is a folder, where a file belongs. Please move or delete it, then try "
      "again.\n\n({})",
      kelo::printable(log), error);
}

SetupFailure load_failure_text(const fs::path& module, const std::string& t, LoadErrorClass cls, bool named,
                               ShownOn on) {
  using C = LoadErrorClass;
  const std::string_view again = on == ShownOn::Screen ? "press Retry" : "start Zephlyn again";
  const fs::path folder = module.has_parent_path() ? module.parent_path() : module;
  std::string message;
  if (cls == C::Damaged && named) {
    message = fmt::format(
        "The game module {} that KELO_GAME_DLL names is damaged (the file is cut short, changed or is not a game "
        "module). "
        "Build it again, or unset KELO_GAME_DLL so that Zephlyn uses its own.\n\n({})",
        kelo::printable(module), t);
  } else if (cls == C::Damaged) {
    message = fmt::format(
        "Zephlyn's game module is damaged (the file is cut short, changed or is not a game module). Zephlyn builds it "
        "again; "
        "if this keeps happening, delete the folder {} and start Zephlyn again.\n\n({})",
        kelo::printable(folder), t);
  } else if (cls == C::RangeTaken) {
    message = fmt::format(
        "Zephlyn couldn't start because another program is using memory it needs. Please close any overlay or "
        "screen-recording software (such as Discord's overlay, MSI Afterburner or RTSS) and {}.\n\n({})",
        again, t);
  } else if (cls == C::Unreadable) {
    message = fmt::format(
        "Zephlyn couldn't read its game file. Your antivirus software may have blocked or quarantined it. Please "
        "allow Zephlyn in your antivirus software and {}.\n\n({})",
        again, t);
  } else {
    message = fmt::format(
        "Zephlyn couldn't start its game module. If another program (an overlay or screen recorder) is running, "
        "close it and try again; otherwise delete the folder {} to rebuild it.\n\n({})",
        kelo::printable(folder), t);
  }
  SetupFailure f = SetupFailure::make(std::move(message));
  f.retry_hint = cls == C::RangeTaken || cls == C::Unreadable;
  return f;
}

}  // namespace zephlyn::firstrun
