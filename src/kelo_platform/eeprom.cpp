#include "kelo_platform/eeprom.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_platform/services.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/env.h"
#include "kelo_sys/files.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace kelo_platform::headless {

namespace fs = std::filesystem;
namespace files = kelo_sys::files;
using kelo_sys::file_ops;
using kelo_sys::os_error_text;

namespace {

Eeprom& eeprom() {
  static Eeprom e;
  return e;
}

// The save file holds nothing of the player's: the run made it blank (there was none), or found it
// blank with no whole backup. The run's first save must not copy it over an older .bak (which may be
// the only save left), nor an import keep it. Cleared once the run has written a save of its own.
std::atomic<bool> g_file_holds_nothing{false};
// The run's first save leaves the .bak copy as it is: the run found a damaged save file (the backup may
// hold the last good save), or none, and plays the backup.
std::atomic<bool> g_backup_as_found{false};

// The first reason saving was turned off for (a SavingOff), or -1.
std::atomic<int> g_saving_off{-1};

std::atomic<const fs::path*> g_start_path{nullptr};
std::atomic<RetrySleep> g_retry_sleep{nullptr};

// Marks a lock's data poisoned when the scope is left by an exception (a fault mid-change).
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }

 private:
  bool& poisoned_;
  int exceptions_;
};

struct Notices {
  std::mutex lock;
  std::vector<std::string> texts;
  bool poisoned = false;
};
Notices& notices() {
  static Notices n;
  return n;
}

void eprint(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

std::span<const std::byte> as_bytes(std::span<const uint8_t> b) {
  return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
}

// The system's text for errno `code`, as every save message shows it.
std::string err(int code) { return os_error_text(code); }

// The folder a replace of path changes: the one that holds the file at the end of path's links.
fs::path replaced_in(const fs::path& path) {
  auto target = files::replace_target(path);
  const fs::path folder = (target ? *target : path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}
// What a write of `path` that failed with `code` says: on a read-only file system every change of the
// folder fails, whichever step meets it first, so the folder is what is named (the one the file is
// replaced in when `path` is a link).
std::optional<std::string> read_only_folder(int code, const fs::path& path) {
  if (code != EROFS) return std::nullopt;
  return files::folder_refusal(code, replaced_in(path));
}
std::string write_error(const kelo_sys::IoError& e, const fs::path& path) {
  return read_only_folder(e.code, path).value_or(e.message);
}

// Errors of a rename that another program holding the file open may cause: worth another try.
bool rename_retryable(int code) { return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY; }

void retry_pause() {
  if (RetrySleep s = g_retry_sleep.load(std::memory_order_acquire)) {
    s(RENAME_PAUSE);
    return;
  }
  kelo_sys::sleep_ns(static_cast<uint64_t>(std::chrono::nanoseconds(RENAME_PAUSE).count()));
}

// Asks for another rename attempt after a failure that another program holding the file may cause,
// pausing first, until RENAME_ATTEMPTS attempts have failed.
bool retry_rename(int code, int attempt) {
  if (!rename_retryable(code) || attempt >= RENAME_ATTEMPTS) return false;
  retry_pause();
  return true;
}

// Copies the file from over to, replacing an older one (through a temporary file, so that a copy cut
// short never replaces a good backup). Empty on success; the failure otherwise (code ENOENT when from
// does not exist).
std::optional<kelo_sys::IoError> copy_save_file(const fs::path& from, const fs::path& to) {
  auto bytes = files::read(from, SAVE_READ_LIMIT);
  if (!bytes) return bytes.error();
  // A folder, FIFO or device at to is refused by its kind (the rename would say only "Is a directory").
  if (auto replaceable = files::check_replaceable(to); !replaceable) return replaceable.error();
  auto w = files::write_atomic(to, std::span<const std::byte>(*bytes), ".tmp");
  if (!w) return kelo_sys::IoError{w.error().code, write_error(w.error(), to), w.error().reason};
  return std::nullopt;
}

// n = max(nbytes, 0) bytes at block `address`; false when they pass the end of the image.
bool in_range(uint8_t address, int32_t nbytes, size_t& off, size_t& n) {
  off = size_t{address} * 8;
  n = static_cast<size_t>(std::max(nbytes, 0));
  return off + n <= EEPROM_SIZE;
}

}  // namespace

// ---- the image ------------------------------------------------------------------------------------

EepromGuard::EepromGuard() : lock_(eeprom().lock), exceptions_at_lock_(std::uncaught_exceptions()) {
  Eeprom& e = eeprom();
  if (e.poisoned) {
    lock_.unlock();
    kelo::panic("the EEPROM image lock is poisoned: a thread ended in a fault while holding it");
  }
  if (!e.loaded) {
    e.loaded = true;
    load_eeprom(e.image);
  }
}

EepromGuard::~EepromGuard() {
  if (std::uncaught_exceptions() > exceptions_at_lock_) eeprom().poisoned = true;
}

EepromImage& EepromGuard::image() { return eeprom().image; }

void disable_saving(SavingOff why) {
  int none = -1;
  g_saving_off.compare_exchange_strong(none, static_cast<int>(why));
  SAVING_DISABLED.store(true);
}

SavingOff saving_off() {
  const int why = g_saving_off.load();
  return why < 0 ? SavingOff::Unreadable : static_cast<SavingOff>(why);
}

SavingOffWords saving_off_words() {
  switch (saving_off()) {
    case SavingOff::NotKeptAside:
      return {"saving is off this session, as the damaged save file couldn't be kept aside",
              "Zephlyn isn't saving this session, as your damaged save file couldn't be kept aside.",
              "damaged save couldn't be kept aside"};
    case SavingOff::NotBackedUp:
      return {"saving is off this session, as the save file couldn't be backed up",
              "Zephlyn isn't saving this session, as your save file couldn't be backed up.",
              "save file couldn't be backed up"};
    case SavingOff::Unreadable: break;
  }
  return {"the save file couldn't be read this session", "Zephlyn couldn't read your save file this session.",
          "save file couldn't be read"};
}

void set_eeprom_path(const fs::path& path) {
  auto* p = new fs::path(path);
  const fs::path* expected = nullptr;
  if (!g_start_path.compare_exchange_strong(expected, p, std::memory_order_acq_rel)) delete p;
}

fs::path eeprom_path() {
  // An empty value counts as unset, as for the other path variables.
  if (auto v = kelo_sys::env::get("KELO_EEP"); v && !v->empty()) return fs::path(*v);
  if (const fs::path* p = g_start_path.load(std::memory_order_acquire)) return *p;
  return fs::path("kelo.eep");
}

namespace {

// The suffix of the copies that keep damaged save files (and damaged backups) aside.
constexpr std::string_view DAMAGED_SUFFIX = ".damaged";

// The file name of path as the user's texts show it (the whole path when it ends in a separator).
std::string shown_name(const fs::path& path) {
  return kelo::printable(path.filename().empty() ? path : path.filename());
}

// Why a change of file (the save file, or one beside it) failed, in a notice's words: what is in its
// place when that is no regular file (in_the_way), the folder when it refuses every change, else the
// system's text. It never names a temporary file; names_place says whether it names the file or its
// folder itself.
struct ChangeCause {
  std::string text;
  bool in_the_way = false;
  bool names_place = false;
};
ChangeCause change_cause(const kelo_sys::IoError& e, const fs::path& file) {
  if (std::optional<std::string> kind = files::other_kind(file))
    return {fmt::format("{} is {}, not a file", shown_name(file), *kind), true, true};
  if (std::optional<std::string> refused = files::folder_refusal(e.code, replaced_in(file)))
    return {*refused, false, true};
  return {e.reason};
}
// The cause of a failed change of file as a text of its own: the file's name leads where the cause does
// not name the file or its folder.
std::string named_cause(const kelo_sys::IoError& e, const fs::path& file) {
  ChangeCause cause = change_cause(e, file);
  if (cause.names_place) return std::move(cause.text);
  return fmt::format("{}: {}", shown_name(file), cause.text);
}

// Keeps the bytes of a damaged file aside under a name of its own beside it: path + ".damaged", or the
// next numbered name (as write_backup numbers them). The copy is written whole under a temporary name,
// flushed, renamed without replacing anything, and its folder flushed, all before the load returns and
// so before anything can replace the save: a kill or a power loss leaves the copy whole or absent. A
// copy already there that holds the same bytes (an earlier start kept it) is taken instead of a new
// one, so starts one after another that find the same damaged file keep one copy of it; starts at the
// same moment may each keep one of their own, never one over another's. Returns the copy's name.
kelo::Result<fs::path> keep_aside(const fs::path& path, std::span<const uint8_t> bytes);

// What the run found at the backup when the save file was damaged.
enum class BackupState { Whole, Missing, Damaged, Unreadable };

using FileRead = kelo_sys::IoResult<std::vector<std::byte>>;

// The value of every byte of a blank save: 2048 bytes all 0x00 (what a file system often leaves of a
// file it lost in a crash, and what the program writes for a new save) or all 0xFF (an erased chip).
// A blank save holds nothing of the player's.
std::optional<uint8_t> blank_value(std::span<const std::byte> bytes) {
  if (bytes.size() != EEPROM_SIZE) return std::nullopt;
  const std::byte first = bytes.front();
  if (first != std::byte{0x00} && first != std::byte{0xFF}) return std::nullopt;
  if (!std::ranges::all_of(bytes, [&](std::byte b) { return b == first; })) return std::nullopt;
  return std::to_integer<uint8_t>(first);
}

// A whole save: 2048 bytes that are not blank.
bool whole_save(std::span<const std::byte> bytes) { return bytes.size() == EEPROM_SIZE && !blank_value(bytes); }

// Whether a save file found with these bytes, beside what was read of its backup, is damaged. Every
// file that is no whole save is, except a blank one without a whole backup: that is a new player's save
// (the program makes it blank) or one lost together with its backup, and nothing of it can be
// recovered, so it is played as it is, with no copy kept and nothing said, at every start.
bool damaged(std::span<const std::byte> save, const FileRead& backup) {
  if (whole_save(save)) return false;
  if (blank_value(save)) return backup && whole_save(*backup);
  return true;
}

// What is wrong with a file that is no whole save: in the stderr lines' words ("is 100 bytes, not a
// 2048-byte save"), in the notices' ("100 bytes instead of 2048") and for a backup's ("100 bytes").
struct Fault {
  std::string line, words, brief;
};
Fault fault_of(std::span<const std::byte> bytes) {
  if (std::optional<uint8_t> v = blank_value(bytes)) {
    return {fmt::format("is blank (all {} bytes are 0x{:02X}), not a save", EEPROM_SIZE, *v),
            fmt::format("blank: all its bytes were 0x{:02X}", *v), "blank"};
  }
  return {fmt::format("is {} bytes, not a {}-byte save", bytes.size(), EEPROM_SIZE),
          fmt::format("{} bytes instead of {}", bytes.size(), EEPROM_SIZE), fmt::format("{} bytes", bytes.size())};
}

// What the run plays of a damaged file of n bytes when there is no whole backup.
std::string cut_image_text(size_t n) {
  if (n == 0) return "an empty save";
  if (n < EEPROM_SIZE) return fmt::format("the {} bytes your save file held, the rest empty", n);
  return fmt::format("the first {} bytes of your save file", EEPROM_SIZE);
}

// A damaged save file (cut short, empty, too long, or blank beside a whole backup). Before anything
// can write the save, the damaged file is kept aside under a name of its own, and so is a backup that
// is damaged too; a whole backup is what the run plays (the player's last whole save), else the image
// is what the file held, cut or padded to 2048 bytes. The run's first save leaves the backup as it is.
// When a copy cannot be kept, the run does not save, so that nothing it found is lost.
void recover_damaged(const fs::path& p, std::span<const std::byte> bytes, const FileRead& backup, EepromImage& image) {
  g_backup_as_found.store(true);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const fs::path bak = with_suffix(p, ".bak");
  const Fault fault = fault_of(bytes);
  std::optional<std::string> failed;  // the first copy that could not be kept: the user's words

  kelo::Result<fs::path> kept = keep_aside(p, {data, bytes.size()});
  std::string line = fmt::format("[platform] {} {}: the save file is damaged", kelo::printable(p), fault.line);
  if (kept) {
    line += fmt::format("; kept as {}", kelo::printable(*kept));
  } else {
    line += fmt::format(" and could not be kept aside: {}", kept.error());
    failed = fmt::format("Zephlyn couldn't keep a copy of it ({})", kept.error());
  }
  eprint(line);

  BackupState state = BackupState::Whole;
  std::string backup_brief;
  std::optional<fs::path> bak_kept;
  if (backup && whole_save(*backup)) {
    std::memcpy(image.data(), backup->data(), EEPROM_SIZE);
  } else if (backup) {
    state = BackupState::Damaged;
    const Fault bak_fault = fault_of(*backup);
    backup_brief = bak_fault.brief;
    const auto* b = reinterpret_cast<const uint8_t*>(backup->data());
    kelo::Result<fs::path> k = keep_aside(bak, {b, backup->size()});
    std::string l = fmt::format("[platform] {} {}: the backup is damaged too", kelo::printable(bak), bak_fault.line);
    if (k) {
      bak_kept = *k;
      l += fmt::format("; kept as {}", kelo::printable(*k));
    } else {
      l += fmt::format(" and could not be kept aside: {}", k.error());
      if (!failed) failed = fmt::format("Zephlyn couldn't keep a copy of the backup ({})", k.error());
    }
    eprint(l);
  } else if (backup.error().code == ENOENT) {
    state = BackupState::Missing;
  } else {
    state = BackupState::Unreadable;
    eprint(fmt::format("[platform] the backup {} could not be read: {}", kelo::printable(bak), backup.error().reason));
  }
  if (state == BackupState::Whole) {
    eprint(fmt::format("[platform] playing the backup {}", kelo::printable(bak)));
  } else {
    eprint(fmt::format("[platform] no whole backup: playing {} as it is, {} to {} bytes", kelo::printable(p),
                       bytes.size() < EEPROM_SIZE ? "padded with zeros" : "cut", EEPROM_SIZE));
  }
  if (failed) {
    disable_saving(SavingOff::NotKeptAside);
    eprint(fmt::format("[platform] saving is off for this run, so that {} stays as it is", kelo::printable(p)));
  }

  std::string notice = fmt::format("Your save file ({}) was damaged ({})", shown_name(p), fault.words);
  switch (state) {
    case BackupState::Whole: notice += "."; break;
    case BackupState::Missing: notice += fmt::format(" and there is no backup ({}).", shown_name(bak)); break;
    case BackupState::Damaged:
      notice += fmt::format(" and so was its backup ({}, {}).", shown_name(bak), backup_brief);
      break;
    case BackupState::Unreadable:
      notice += fmt::format(" and its backup ({}) couldn't be read.", shown_name(bak));
      break;
  }
  const std::string played = state == BackupState::Whole ? fmt::format("your backup ({}) instead", shown_name(bak))
                                                         : cut_image_text(bytes.size());
  if (failed) {
    notice += fmt::format(" {}, so it won't save this session to protect your files, and plays {}.", *failed, played);
  } else if (bak_kept) {
    notice +=
        fmt::format(" Zephlyn kept them as {} and {} and plays {}.", shown_name(*kept), shown_name(*bak_kept), played);
  } else {
    notice += fmt::format(" Zephlyn kept it as {} and plays {}.", shown_name(*kept), played);
  }
  push_notice(std::move(notice));
}

kelo_sys::IoStatus replace_save(const fs::path& path, std::span<const uint8_t> bytes);

// No save file, but a whole backup: the run plays the backup, and the save file is made again from it,
// so that no later start takes a blank save for the player's and moves it over the backup.
void play_backup_of_missing(const fs::path& p, std::span<const std::byte> backup, EepromImage& image) {
  g_backup_as_found.store(true);
  const fs::path bak = with_suffix(p, ".bak");
  std::memcpy(image.data(), backup.data(), EEPROM_SIZE);
  eprint(fmt::format("[platform] {} is missing: playing the backup {}", kelo::printable(p), kelo::printable(bak)));
  if (auto w = replace_save(p, image); !w) {
    eprint(fmt::format("[platform] could not create {}: {}", kelo::printable(p), write_error(w.error(), p)));
  } else {
    eprint(fmt::format("[platform] created EEPROM file {} from the backup", kelo::printable(p)));
  }
  push_notice(fmt::format("Your save file ({}) was missing. Zephlyn plays your backup ({}) instead.", shown_name(p),
                          shown_name(bak)));
}

// What the notice of a save file that cannot be read says of the read error e: what is wrong with
// the file and what to do about it.
std::string unreadable_advice(const kelo_sys::IoError& e, const fs::path& p) {
  constexpr std::string_view MOVE_IT = "move or rename it, then restart.";
  switch (e.code) {
    case EISDIR:
    case EINVAL:
      if (std::optional<std::string> kind = files::other_kind(p))
        return fmt::format("It is {}, not a file: {}", *kind, MOVE_IT);
      break;
    case EFBIG:
      if (auto id = files::identity(p))
        return fmt::format("It is {} bytes, far more than a save ({} bytes): {}", id->size, EEPROM_SIZE, MOVE_IT);
      break;
    case EACCES:
    case EPERM: return fmt::format("You may not read it ({}): make it readable for your user, then restart.", e.reason);
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return "Close programs that may lock it (backup or antivirus) and restart.";
    default: break;
  }
  return fmt::format("Reading it failed ({}): check the drive it is on, then restart.", e.reason);
}

// The run's first save copies the file as the run found it to P.bak. When that fails (and the file is
// there), the save would replace the only copy of what the run found: saving is turned off instead,
// and the player is told why. False then.
bool back_up_run_file(const fs::path& p) {
  const fs::path bak = with_suffix(p, ".bak");
  const std::optional<kelo_sys::IoError> e = copy_save_file(p, bak);
  if (!e || e->code == ENOENT) return true;
  eprint(
      fmt::format("[platform] could not back up {} to {}: {}", kelo::printable(p), kelo::printable(bak), e->message));
  disable_saving(SavingOff::NotBackedUp);
  eprint(fmt::format("[platform] saving is off for this run, so that {} stays as it is", kelo::printable(p)));
  const ChangeCause cause = change_cause(*e, bak);
  push_notice(fmt::format(
      "Zephlyn couldn't back up your save file ({}) to {}: {}. So that the save it found isn't lost, it won't save "
      "this session{}.",
      shown_name(p), shown_name(bak), cause.text,
      cause.in_the_way ? fmt::format(": move or rename {}, then restart", shown_name(bak)) : std::string()));
  return false;
}

}  // namespace

void load_eeprom(EepromImage& image) {
  const fs::path p = eeprom_path();
  const fs::path bak = with_suffix(p, ".bak");
  image.fill(0);
  auto bytes = files::read(p, SAVE_READ_LIMIT);
  if (bytes) {
    std::memcpy(image.data(), bytes->data(), std::min(bytes->size(), EEPROM_SIZE));
    if (whole_save(*bytes)) return;
    const FileRead backup = files::read(bak, SAVE_READ_LIMIT);
    if (damaged(*bytes, backup)) {
      recover_damaged(p, *bytes, backup, image);
    } else {
      g_file_holds_nothing.store(true);
    }
    return;
  }
  const int code = bytes.error().code;
  if (code == ENOENT) {
    if (const FileRead backup = files::read(bak, SAVE_READ_LIMIT); backup && whole_save(*backup)) {
      play_backup_of_missing(p, *backup, image);
      return;
    }
    g_file_holds_nothing.store(true);
    // Written atomically as well: a run killed right here must not leave a short file behind.
    if (auto w = replace_save(p, image); !w) {
      eprint(fmt::format("[platform] could not create {}: {}", kelo::printable(p), write_error(w.error(), p)));
    } else {
      eprint(fmt::format("[platform] created EEPROM file {}", kelo::printable(p)));
    }
    return;
  }
  eprint(fmt::format("[platform] {}: {}", kelo::printable(p), bytes.error().reason));
  disable_saving(SavingOff::Unreadable);
  push_notice(fmt::format("Zephlyn couldn't read your save file ({}), so it won't save this session to protect it. {}",
                          shown_name(p), unreadable_advice(bytes.error(), p)));
}

// ---- files ----------------------------------------------------------------------------------------

void set_retry_sleep(RetrySleep sleep) { g_retry_sleep.store(sleep, std::memory_order_release); }

namespace {
// The atomic replace of a save file, with the rename's retries.
kelo_sys::IoStatus replace_save(const fs::path& path, std::span<const uint8_t> bytes) {
  return files::write_atomic(path, as_bytes(bytes), ".tmp", file_ops(), retry_rename);
}
}  // namespace

kelo::Status write_atomic(const fs::path& path, std::span<const uint8_t> bytes) {
  auto w = replace_save(path, bytes);
  if (!w) return kelo::unexpected(named_cause(w.error(), path));
  return {};
}

namespace {

constexpr int MAX_BACKUPS = 999;

// Backup i (1 .. MAX_BACKUPS) of base under suffix: the plain name for 1, "-i" after it otherwise.
fs::path backup_name(const fs::path& base, std::string_view suffix, int i) {
  return i == 1 ? with_suffix(base, suffix) : with_suffix(base, fmt::format("{}-{}", suffix, i));
}

// The number of a folder entry's name among the backups of base under suffix (see backup_name), 0
// for any other name.
int backup_number(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return 0;
  name.remove_prefix(stem.size());
  if (name.empty()) return 1;
  if (name.size() < 2 || name.size() > 4 || name[0] != '-' || name[1] == '0') return 0;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 2 && n <= MAX_BACKUPS ? n : 0;
}

// One backup of base under suffix that its folder holds.
struct Held {
  int number = 0;
  kelo_sys::DirEntry::Kind kind = kelo_sys::DirEntry::Kind::Other;
};

// The backups of base under suffix, lowest number first, from one listing of their folder (never by
// looking for each of the 999 names).
kelo_sys::IoResult<std::vector<Held>> held_backups(const fs::path& base, std::string_view suffix) {
  auto entries = files::list(base.parent_path());
  if (!entries) return kelo::unexpected(std::move(entries).error());
  const std::string stem = base.filename().native() + std::string(suffix);
  std::vector<Held> held;
  for (const kelo_sys::DirEntry& e : *entries)
    if (int n = backup_number(e.name, stem)) held.push_back(Held{n, e.kind});
  std::ranges::sort(held, {}, &Held::number);
  return held;
}

// Writes bytes to a new backup of base under suffix, given the ones held: numbered after the highest
// name there (anything by that name, a folder too), so that the numbers keep the order the backups
// were made in when one below was deleted; the names below it are taken, lowest first, only once
// those above are all taken. The file is written whole or not at all (files::write_new).
kelo::Result<fs::path> write_numbered(const fs::path& base, std::span<const uint8_t> bytes, std::string_view suffix,
                                      const std::vector<Held>& held) {
  std::array<bool, MAX_BACKUPS + 1> taken{};
  int highest = 0;
  for (const Held& h : held) {
    taken[static_cast<size_t>(h.number)] = true;
    highest = std::max(highest, h.number);
  }
  std::vector<fs::path> names;
  for (int k = 0; k < MAX_BACKUPS; ++k) {
    const int i = (highest + k) % MAX_BACKUPS + 1;
    if (!taken[static_cast<size_t>(i)]) names.push_back(backup_name(base, suffix, i));
  }
  auto written = files::write_new(with_suffix(base, suffix), names, as_bytes(bytes));
  if (!written) {
    if (written.error().code == EEXIST) return kelo::unexpected(std::string("too many backups"));
    return kelo::unexpected(read_only_folder(written.error().code, base).value_or(err(written.error().code)));
  }
  return *std::move(written);
}

}  // namespace

kelo::Result<fs::path> write_backup(const fs::path& base, std::span<const uint8_t> bytes, std::string_view suffix) {
  auto held = held_backups(base, suffix);
  if (!held) return kelo::unexpected(read_only_folder(held.error().code, base).value_or(err(held.error().code)));
  return write_numbered(base, bytes, suffix, *held);
}

namespace {

kelo::Result<fs::path> keep_aside(const fs::path& path, std::span<const uint8_t> bytes) {
  auto held = held_backups(path, DAMAGED_SUFFIX);
  if (!held) return kelo::unexpected(read_only_folder(held.error().code, path).value_or(err(held.error().code)));
  // Only a file of the folder's own counts as a copy kept: not a link, which may lead anywhere, nor a
  // folder. A copy is written whole or not at all, so one cut short was left by an earlier program.
  for (const Held& h : *held) {
    if (h.kind != kelo_sys::DirEntry::Kind::File) continue;
    const fs::path name = backup_name(path, DAMAGED_SUFFIX, h.number);
    auto copy = files::read(name, SAVE_READ_LIMIT);
    if (copy && std::ranges::equal(std::span<const std::byte>(*copy), as_bytes(bytes))) return name;
  }
  return write_numbered(path, bytes, DAMAGED_SUFFIX, *held);
}

}  // namespace

std::optional<fs::path> first_backup(const fs::path& base, std::string_view suffix) {
  auto held = held_backups(base, suffix);
  if (!held) return std::nullopt;
  for (const Held& h : *held) {
    if (h.kind == kelo_sys::DirEntry::Kind::Folder) continue;
    const fs::path name = backup_name(base, suffix, h.number);
    if (h.kind == kelo_sys::DirEntry::Kind::Link && file_ops().is_non_dir(name.c_str()) != 1) continue;
    return name;
  }
  return std::nullopt;
}

kelo::Result<std::optional<std::vector<uint8_t>>> read_save_file(const fs::path& path) {
  auto bytes = files::read(path, SAVE_READ_LIMIT);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::optional<std::vector<uint8_t>>();
    return kelo::unexpected(bytes.error().reason);
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  return std::optional<std::vector<uint8_t>>(std::in_place, data, data + bytes->size());
}

kelo::Result<EepromImage> read_backup(const fs::path& path) {
  auto bytes = files::read(path, SAVE_READ_LIMIT);
  if (!bytes) return kelo::unexpected(fmt::format("couldn't read the backup: {}", bytes.error().reason));
  if (bytes->size() != EEPROM_SIZE)
    return kelo::unexpected(fmt::format("the backup is {} bytes, not a {}-byte save", bytes->size(), EEPROM_SIZE));
  EepromImage image;
  std::memcpy(image.data(), bytes->data(), EEPROM_SIZE);
  return image;
}

// ---- export and import ----------------------------------------------------------------------------

kelo::Result<EepromImage> export_save() {
  EepromGuard g;
  if (SAVING_DISABLED.load()) return kelo::unexpected(std::string(saving_off_words().export_refusal));
  return g.image();
}

kelo::Status import_save(std::span<const uint8_t> bytes) {
  if (bytes.size() != EEPROM_SIZE && bytes.size() != 512)
    return kelo::unexpected(
        fmt::format("That file is {} bytes; a Helvane 64 save (.eep) is 2048 bytes.", bytes.size()));
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
    return kelo::unexpected(std::string("That save file is empty."));
  EepromImage next{};
  std::memcpy(next.data(), bytes.data(), bytes.size());

  EepromGuard g;
  const fs::path p = eeprom_path();
  if (!g_file_holds_nothing.load()) {
    // Each import keeps the save it replaces under a name of its own, so an earlier import's
    // backup is never overwritten.
    auto current = read_save_file(p);
    if (!current) return kelo::unexpected(fmt::format("Couldn't back up your current save: {}", current.error()));
    if (*current) {
      if (auto b = write_backup(p, **current, ".before-import"); !b)
        return kelo::unexpected(fmt::format("Couldn't back up your current save: {}", b.error()));
    }
  }
  if (auto w = write_atomic(p, next); !w)
    return kelo::unexpected(fmt::format("Couldn't write the save: {}", w.error()));
  g_file_holds_nothing.store(false);
  g.image() = next;
  WRITES_SUSPENDED.store(true);
  return {};
}

// ---- notices --------------------------------------------------------------------------------------

void push_notice(std::string text) {
  Notices& n = notices();
  std::lock_guard l(n.lock);
  if (n.poisoned) return;
  PoisonOnUnwind guard(n.poisoned);
  n.texts.push_back(std::move(text));
}

std::vector<std::string> take_notices() {
  Notices& n = notices();
  std::lock_guard l(n.lock);
  if (n.poisoned) return {};
  return std::exchange(n.texts, {});
}

}  // namespace kelo_platform::headless

// ---- the console library's entries ------------------------------------------------------------------

using namespace kelo_platform::headless;

extern "C" {

int32_t osEepromProbe(kelo_platform::os::OSMesgQueue* /*mq*/) {
  kelo_platform::first_call("osEepromProbe");
  return kelo_sys::env::is_set("KELO_NO_EEPROM") ? 0 : 1;
}

int32_t osEepromLongRead(kelo_platform::os::OSMesgQueue* /*mq*/, uint8_t address, uint8_t* buffer, int32_t nbytes) {
  kelo_platform::first_call("osEepromLongRead");
  size_t off, n;
  if (!in_range(address, nbytes, off, n)) return -1;
  EepromGuard g;
  if (n) std::memcpy(buffer, g.image().data() + off, n);
  return 0;
}

int32_t osEepromLongWrite(kelo_platform::os::OSMesgQueue* /*mq*/, uint8_t address, const uint8_t* buffer,
                          int32_t nbytes) {
  kelo_platform::first_call("osEepromLongWrite");
  size_t off, n;
  if (!in_range(address, nbytes, off, n)) return -1;
  if (WRITES_SUSPENDED.load()) return 0;
  const std::filesystem::path p = eeprom_path();
  EepromGuard g;
  if (n) std::memcpy(g.image().data() + off, buffer, n);
  if (SAVING_DISABLED.load()) return 0;

  if (!RUN_BACKUP_DONE.exchange(true) && !g_file_holds_nothing.load() && !g_backup_as_found.load() &&
      !back_up_run_file(p))
    return 0;
  if (auto w = replace_save(p, g.image()); !w) {
    eprint(fmt::format("[platform] EEPROM write to {} failed: {}", kelo::printable(p), write_error(w.error(), p)));
    if (!SAVE_ERROR_REPORTED.exchange(true))
      push_notice(fmt::format("Couldn't save your progress to {}: {}", shown_name(p), change_cause(w.error(), p).text));
    return -1;
  }
  g_file_holds_nothing.store(false);
  return 0;
}

}  // extern "C"
