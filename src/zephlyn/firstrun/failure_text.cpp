#include "zephlyn/firstrun/failure_text.h"

#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"
#include "kelo_cbuild/tool.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <cerrno>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

// The room that a first run needs on the cache's drive, as the texts that ask for room say it.
constexpr std::string_view ROOM_NEEDED = "about 200 MB";

// What a player whose own toolchain KELO_ZIG names is asked to do about it.
constexpr std::string_view CHECK_KELO_ZIG =
    "check that KELO_ZIG names a working zig toolchain, or unset it so that Zephlyn uses its own";

// The text with its first letter in upper case, to begin a sentence.
std::string capitalized(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = kelo::ascii_upper(out[0]);
  return out;
}

// CHECK_KELO_ZIG as a sentence of its own.
std::string check_kelo_zig_sentence() { return fmt::format("{}, then try again.", capitalized(CHECK_KELO_ZIG)); }

}  // namespace

SetupFailure SetupFailure::make(std::string message) { return {std::move(message), {}, false}; }

std::string SetupFailure::details_text() const {
  if (log.empty()) return message;
  return fmt::format("{}\n\nDetails: {}", message, kelo::printable(log));
}

std::string rebuilding_line(const SetupFailure& failure) {
  return fmt::format("cached game module unusable, rebuilding: {}",
                     failure.problem.empty() ? failure.message : failure.problem);
}

std::string write_message(const fs::path& root, std::string_view error, bool antivirus) {
  return fmt::format(
      "Zephlyn couldn't write its files to {}. Please check that this drive has {} free and that the folder isn't "
      "read-only{}, then try again.\n\n({})",
      kelo::printable(root), ROOM_NEEDED, antivirus ? " (antivirus software can also block it)" : "", error);
}

SetupFailure fetch_failure_text(const kelo_cbuild::fetch::FetchError& e, const fs::path& root,
                                const kelo_cbuild::SourceFrom& from) {
  using K = kelo_cbuild::fetch::FetchError::Kind;
  using From = kelo_cbuild::SourceFrom::Kind;
  // The player's own source is not downloaded, and trying again reads the same bytes.
  if (from.kind == From::Zip && (e.kind == K::Mismatch || e.kind == K::Archive)) {
    const std::string what = e.kind == K::Mismatch
                                 ? fmt::format("doesn't match the expected version ({})", kelo::printable(e.path))
                                 : std::string("is incomplete or damaged");
    return SetupFailure::make(fmt::format(
        "The source zip {} {}. Please use a zip of the expected version, or unset KELO_DECOMP_ZIP so that Zephlyn "
        "downloads the source code itself.",
        kelo::printable(from.path), what));
  }
  if (from.kind == From::Folder && e.kind == K::Mismatch) {
    return SetupFailure::make(fmt::format(
        "The game's source code in {} doesn't match the expected version ({}). Please use the source code of the "
        "expected version, or unset KELO_DECOMP_DIR so that Zephlyn downloads it itself.",
        kelo::printable(from.path), kelo::printable(e.path)));
  }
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
          kelo::printable(e.path)));
    case K::Archive:
      return SetupFailure::make(
          "The downloaded source code was incomplete or damaged. Please try again; if it keeps happening, report it "
          "with the log file.");
    case K::Io: break;
  }
  if (!e.in_the_way.empty()) return SetupFailure::make(in_the_way_message(root, e.in_the_way, e.display()));
  // The player's own source (a local zip or tree) that cannot be read is not a full disk.
  if (!e.path.empty()) return SetupFailure::make(read_message(e.path, e.display()));
  return SetupFailure::make(unwritable_message(root, e.at, e.code, e.display(), true));
}

namespace {

// The message for a toolchain that gave no version, by what became of its run. The bundled one is
// replaced from the zip; the one that KELO_ZIG names is the player's own to check.
std::string toolchain_message(const kelo_cbuild::build::BuildError& e, const Toolchain& zig) {
  using Ended = kelo_cbuild::build::BuildError::Ended;
  const std::string name = capitalized(zig.name());
  const std::string check = check_kelo_zig_sentence();
  if (e.flooded) {
    return fmt::format(
        "When Zephlyn asked {} for its version, it answered with more than {} bytes, far too long to be a version, "
        "so Zephlyn stopped it. {}",
        zig.name(), kelo_cbuild::build::VERSION_OUTPUT_BYTES,
        zig.named ? fmt::format("It may be another program. {}", check)
                  : "The file may be damaged or another program: extract the Zephlyn zip again, then try again.");
  }
  if (e.stalled) {
    return fmt::format(
        "{} was stopped by a signal when Zephlyn asked for its version and didn't go on, so Zephlyn ended it. Try "
        "again; if it stops again, {}.",
        name, zig.named ? CHECK_KELO_ZIG : "extract the Zephlyn zip again");
  }
  if (e.stopped) {
    return fmt::format(
        "{} didn't answer when Zephlyn asked for its version, so Zephlyn stopped it. Antivirus software that holds "
        "programs while it scans them can cause this: {}",
        name,
        zig.named
            ? fmt::format("allow it in your antivirus, then try again; if it keeps happening, {}.", CHECK_KELO_ZIG)
            : "allow Zephlyn in your antivirus, or extract the Zephlyn zip again, then try again.");
  }
  // It ran and ended without a version: it is broken, or no toolchain at all.
  std::string_view what;
  switch (e.ended) {
    case Ended::Failed: what = "failed when Zephlyn asked for its version"; break;
    case Ended::Killed: what = "crashed or was killed when Zephlyn asked for its version"; break;
    case Ended::NoVersion: what = "gave no version when Zephlyn asked for it"; break;
    case Ended::NotRun: break;
  }
  if (!what.empty()) {
    return fmt::format("{} {}, so it can't build the game. {}", name, what,
                       zig.named ? check : "Its files may be damaged: extract the Zephlyn zip again, then try again.");
  }
  if (zig.named) return fmt::format("{} couldn't be started: the system wouldn't run it. {}", name, check);
  return fmt::format(
      "{} couldn't run: it is missing or was blocked, often by antivirus software. Extract the Zephlyn zip again, "
      "or allow Zephlyn in your antivirus, then try again.",
      name);
}

}  // namespace

namespace {

// The step of the build that a tool failed in, for the texts: "while compiling a.c" with "the compiler",
// "while linking kelogame.so" with "the linker", or "in one of its steps" with "one of its tools", the
// file by its own name (its copy in the build's folder went with the failed build).
struct FailedStep {
  std::string where, tool;
};
FailedStep failed_step(const kelo_cbuild::build::BuildError& e) {
  using Step = kelo_cbuild::build::BuildError::Step;
  using K = kelo_cbuild::build::BuildError::Kind;
  // A link that wrote no module failed the module's own step.
  const std::string name =
      e.kind == K::Link ? std::string(kelo_cbuild::build::MODULE_FILE) : fs::path(e.file).filename().string();
  if (e.step == Step::Compile && !name.empty()) return {fmt::format("while compiling {}", name), "the compiler"};
  if ((e.step == Step::Link || e.kind == K::Link) && !name.empty())
    return {fmt::format("while linking {}", name), "the linker"};
  return {"in one of its steps", "one of its tools"};
}

}  // namespace

SetupFailure build_failure_text(const kelo_cbuild::build::BuildError& e, const fs::path& root, const Toolchain& zig) {
  using K = kelo_cbuild::build::BuildError::Kind;
  switch (e.kind) {
    case K::Toolchain: return SetupFailure::make(toolchain_message(e, zig));
    case K::Io:
      if (!e.in_the_way.empty()) return SetupFailure::make(in_the_way_message(root, e.in_the_way, e.display()));
      return SetupFailure::make(unwritable_message(root, e.at, e.code, e.display(), true));
    case K::Compile:
    case K::Tool:
    case K::Link: {
      const FailedStep step = failed_step(e);
      // A tool that stayed stopped, ran past its limit or printed without end ended the build: nothing
      // of the game's source is wrong, and the step is named with its tool and its file.
      if (e.stopped) {
        return SetupFailure::make(fmt::format(
            "Building the game stopped {}: {} {}, so Zephlyn ended the build. Please try again; if it happens again, "
            "{}.",
            step.where, step.tool,
            e.stalled   ? std::string("was stopped and didn't go on")
            : e.flooded ? fmt::format("printed more than {} MiB, far more than a build prints",
                                      kelo_cbuild::build::TOOL_OUTPUT_LIMIT >> 20)
                        : std::string("took longer than its time limit"),
            zig.named ? CHECK_KELO_ZIG : "report it and attach the log file"));
      }
      // The player's own toolchain, which builds what the bundled one builds: it is what failed.
      if (zig.named) {
        return SetupFailure::make(fmt::format("{} failed {}, so the game couldn't be built. {}",
                                              capitalized(zig.name()), step.where, check_kelo_zig_sentence()));
      }
      [[fallthrough]];
    }
    default:
      return SetupFailure::make(
          "Building the game failed. Please report this and attach the log file. (If antivirus software removed "
          "files while the game was being built, allowing Zephlyn and trying again may help.)");
  }
}

namespace {

// The text with every occurrence of the module's path taken out.
std::string without_path(std::string text, std::string_view module) {
  if (!module.empty())
    for (size_t at; (at = text.find(module)) != std::string::npos;) text.erase(at, module.size());
  return text;
}

// The system loader's words for a file it could not open; what stands before them (after the last
// ": ") names that file.
constexpr std::string_view CANNOT_OPEN = ": cannot open shared object file";

// The loader's text without the advice it ends with: a module that the player named is never the
// program's to delete, and a module that is built again already is being rebuilt.
std::string without_advice(std::string text) {
  for (std::string_view advice : {"; delete it to rebuild the game", "; delete it to rebuild"})
    if (text.ends_with(advice)) return text.substr(0, text.size() - advice.size());
  return text;
}

}  // namespace

std::optional<std::string> needed_library(std::string_view text, std::string_view module) {
  // The module's own file is the loader's subject, never a library it needs.
  const std::string rest = without_path(std::string(text), module);
  const size_t words = rest.find(CANNOT_OPEN);
  if (words == std::string::npos || words == 0) return std::nullopt;
  const size_t from = rest.rfind(": ", words - 1);
  if (from == std::string::npos || from + 2 >= words) return std::nullopt;
  return rest.substr(from + 2, words - from - 2);
}

LoadErrorClass classify_load_error(std::string text, std::string_view module) {
  // The module's path says nothing of the failure, whatever its folders are called.
  const bool needs_library = needed_library(text, module).has_value();
  text = without_path(std::move(text), module);
  for (char& c : text) c = kelo::ascii_lower(c);
  if (text.find("address range taken") != std::string::npos) return LoadErrorClass::RangeTaken;
  if (text.find("was built for another version (") != std::string::npos) return LoadErrorClass::OtherVersion;
  if (text.find("could not load") == std::string::npos) return LoadErrorClass::Unusable;
  // A library it needs that is not there is no fault of the module's own file.
  if (needs_library) return LoadErrorClass::NeedsLibrary;
  if (text.find("not a regular file (") != std::string::npos) return LoadErrorClass::NotAFile;
  for (std::string_view p : {"cannot find", "not be found", "no such file", "access is denied", "permission denied"})
    if (text.find(p) != std::string::npos) return LoadErrorClass::Unreadable;
  // The loader's own check of the file's ELF image, and the system loader's words for a file that is no
  // module.
  for (std::string_view p : {"cut short", "damaged elf image", "file too short", "invalid elf header"})
    if (text.find(p) != std::string::npos) return LoadErrorClass::Damaged;
  return LoadErrorClass::Unusable;
}

LoadErrorClass open_error_class(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return LoadErrorClass::Missing;
    // open_regular's refusal of what is not a regular file, and what the open itself gives for a socket
    // (ENXIO) and for a device without its driver (ENXIO, ENODEV) should one be put at the path while
    // it is opened.
    case EISDIR:
    case EINVAL:
    case ENXIO:
    case ENODEV: return LoadErrorClass::NotAFile;
    case EACCES:
    case EPERM: return LoadErrorClass::Unreadable;
    default: return LoadErrorClass::Unusable;
  }
}

LoadErrorClass check_error_class(const kelo_cbuild::build::ModuleCheck& checked) {
  using Verdict = kelo_cbuild::build::ModuleCheck::Verdict;
  switch (checked.verdict) {
    case Verdict::Damaged:
    case Verdict::Unrecorded: return LoadErrorClass::Damaged;
    case Verdict::Unreadable: return open_error_class(checked.code);
    case Verdict::Whole: break;
  }
  return LoadErrorClass::Unusable;
}

std::string read_message(const fs::path& path, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't read the game's source code at {}. Please check that it is there and readable, then try "
      "again.\n\n({})",
      kelo::printable(path), error);
}

std::string in_the_way_message(const fs::path& root, const fs::path& file, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't make its folders in {}: {} is in the way, where a folder belongs. Please move or delete it, "
      "then try again.\n\n({})",
      kelo::printable(root), kelo::printable(file), error);
}

std::string read_only_message(const fs::path& root, const fs::path& folder, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't write its files to {}: {}. Please make it writable and try again, or set KELO_DATA_DIR to a "
      "folder you can write to and start Zephlyn again.\n\n({})",
      kelo::printable(root), *kelo_sys::files::folder_refusal(EROFS, folder), error);
}

namespace {

// Whose a folder is, for the text of a change it refused: ", which belongs to {user}" (by name, else by
// id), ", which is yours but isn't writable", or nothing when it cannot be found.
std::string whose(const fs::path& folder) {
  const kelo_sys::IoResult<kelo_sys::files::Owner> o = kelo_sys::files::owner(folder);
  if (!o) return {};
  if (o->ours) return ", which is yours but isn't writable";
  if (o->name) return fmt::format(", which belongs to {}", kelo::printable(*o->name));
  return fmt::format(", which belongs to the user with id {}", o->uid);
}

// The way out that the texts of a folder refusing changes end with: another data folder.
constexpr std::string_view OR_ANOTHER_FOLDER =
    "or set KELO_DATA_DIR to a folder you can write to and start Zephlyn again";

}  // namespace

std::string unwritable_message(const fs::path& root, const fs::path& at, int code, std::string_view error,
                               bool antivirus) {
  switch (code) {
    case EROFS: return read_only_message(root, kelo_cbuild::build::nearest_folder(at), error);
    case EACCES: {
      const fs::path folder = kelo_cbuild::build::nearest_folder(at);
      return fmt::format(
          "Zephlyn couldn't write its files to {}: it has no permission to change the folder {}{}. Please make the "
          "folder writable for your user, {}.\n\n({})",
          kelo::printable(root), kelo::printable(folder), whose(folder), OR_ANOTHER_FOLDER, error);
    }
    case EPERM:
      return fmt::format(
          "Zephlyn couldn't write its files to {}: {}. Please lift that mark, {}.\n\n({})", kelo::printable(root),
          *kelo_sys::files::folder_refusal(EPERM, kelo_cbuild::build::nearest_folder(at)), OR_ANOTHER_FOLDER, error);
    case ENOENT:
      // What went away is on the way to the file, not the file that was to be made.
      if (std::optional<fs::path> gone = kelo_cbuild::build::first_missing(at.parent_path()))
        return gone_message(root, *gone, error);
      return fmt::format(
          "Zephlyn couldn't write its files to {}: a folder in it went away while the game was being put together "
          "(it was moved or deleted). Please leave it in place and try again.\n\n({})",
          kelo::printable(root), error);
    case ENOSPC:
      return fmt::format(
          "Zephlyn couldn't write its files to {}: the drive is full. Please make {} free on it, then try "
          "again.\n\n({})",
          kelo::printable(root), ROOM_NEEDED, error);
    case EDQUOT:
      return fmt::format(
          "Zephlyn couldn't write its files to {}: your disk quota on its drive is used up. Please make {} free "
          "within it, then try again.\n\n({})",
          kelo::printable(root), ROOM_NEEDED, error);
    default: break;
  }
  return write_message(root, error, antivirus);
}

std::string gone_message(const fs::path& root, const fs::path& gone, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't write its files to {}: the folder {} went away while the game was being put together (it "
      "was moved or deleted). Please leave it in place and try again.{}",
      kelo::printable(root), kelo::printable(gone), error.empty() ? std::string() : fmt::format("\n\n({})", error));
}

std::string log_in_the_way_message(const fs::path& log, std::string_view error) {
  return fmt::format(
      "Zephlyn couldn't write its log: {} is a folder, where a file belongs. Please move or delete it, then try "
      "again.\n\n({})",
      kelo::printable(log), error);
}

namespace {

// What was wrong with the module, without what to do about it.
std::string what_was_wrong(LoadErrorClass cls, const std::optional<std::string>& library) {
  using C = LoadErrorClass;
  switch (cls) {
    case C::RangeTaken: return "another program is using the memory the module needs";
    case C::Unreadable: return "the system refused to open the module";
    case C::Missing: return "the module is gone";
    case C::NotAFile: return "the module is not a regular file";
    case C::NeedsLibrary: return fmt::format("the module needs the library {}, which isn't installed", *library);
    case C::OtherVersion: return "the module was built for another version of Zephlyn";
    case C::Damaged: return "the module is damaged (the file is cut short, changed or is not a game module)";
    case C::Unusable: break;
  }
  return "the module could not be loaded";
}

// Why a module that the player named cannot be used.
std::string why_named_unusable(LoadErrorClass cls, const std::optional<std::string>& library) {
  using C = LoadErrorClass;
  switch (cls) {
    case C::Missing: return "there is no such file";
    case C::NotAFile: return "it is not a regular file";
    case C::Unreadable: return "the system refused to open it";
    case C::NeedsLibrary: return fmt::format("it needs the library {}, which isn't installed", *library);
    case C::OtherVersion: return "it was built for another version of Zephlyn";
    default: break;
  }
  return "it is not a game module that this Zephlyn can load";
}

}  // namespace

SetupFailure load_failure_text(const fs::path& module, const std::string& t, LoadErrorClass cls, bool named,
                               ShownOn on) {
  using C = LoadErrorClass;
  std::optional<std::string> library = needed_library(t, module.native());
  // A class that names a library comes with one; without it the failure is told as any other.
  if (cls == C::NeedsLibrary && !library) cls = C::Unusable;
  const std::string_view again = on == ShownOn::Screen ? "press Retry" : "start Zephlyn again";
  const fs::path folder = module.has_parent_path() ? module.parent_path() : module;
  const std::string plain = without_advice(t);
  std::string message;
  if (cls == C::RangeTaken) {
    message = fmt::format(
        "Zephlyn couldn't start because another program is using memory it needs. Please close any overlay or "
        "screen-recording software (such as Discord's overlay, MSI Afterburner or RTSS) and {}.\n\n({})",
        again, t);
  } else if (named && cls == C::Damaged) {
    message = fmt::format(
        "The game module {} that KELO_GAME_DLL names is damaged (the file is cut short, changed or is not a game "
        "module). "
        "Build it again, or unset KELO_GAME_DLL so that Zephlyn uses its own.\n\n({})",
        kelo::printable(module), plain);
  } else if (named) {
    // Not the program's file, nor its folder: nothing of it is offered for deletion.
    message = fmt::format(
        "The game module {} that KELO_GAME_DLL names can't be used: {}. Point KELO_GAME_DLL at a game module built "
        "for this Zephlyn, or unset it so that Zephlyn uses its own.\n\n({})",
        kelo::printable(module), why_named_unusable(cls, library), plain);
  } else if (cls == C::Damaged) {
    message = fmt::format(
        "Zephlyn's game module is damaged (the file is cut short, changed or is not a game module). Zephlyn builds it "
        "again; "
        "if this keeps happening, delete the folder {} and start Zephlyn again.\n\n({})",
        kelo::printable(folder), t);
  } else if (cls == C::Unreadable || cls == C::Missing) {
    message = fmt::format(
        "Zephlyn couldn't read its game file. Your antivirus software may have blocked or quarantined it. Please "
        "allow Zephlyn in your antivirus software and {}.\n\n({})",
        again, t);
  } else if (cls == C::NeedsLibrary) {
    message = fmt::format(
        "Zephlyn couldn't start its game module: it needs the library {}, which isn't installed on this system. "
        "Please install it, or delete the folder {} to rebuild the module.\n\n({})",
        *library, kelo::printable(folder), t);
  } else {
    message = fmt::format(
        "Zephlyn couldn't start its game module. If another program (an overlay or screen recorder) is running, "
        "close it and try again; otherwise delete the folder {} to rebuild it.\n\n({})",
        kelo::printable(folder), t);
  }
  SetupFailure f = SetupFailure::make(std::move(message));
  // Loading the same file again helps once the player has closed the other program, or, for the cache's
  // own module, allowed it in the antivirus software; a module the player named is theirs to mend.
  f.retry_hint = cls == C::RangeTaken || (!named && (cls == C::Unreadable || cls == C::Missing));
  f.problem = fmt::format("{}: {}", what_was_wrong(cls, library), plain);
  return f;
}

}  // namespace zephlyn::firstrun
