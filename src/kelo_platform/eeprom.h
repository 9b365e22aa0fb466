// The EEPROM save: the console library's EEPROM entries over the 2048-byte image `Eeprom` in memory,
// kept in the save file (kelo.eep), plus the save access of the rest of the program: the save path,
// export and import, backups, the atomic write and the user notices of the window's toasts.
//
// Files derived from the save path P (the suffix goes after the whole file name):
//   P.tmp.<tid>      the atomic write's temporary file (one per writing thread and process)
//   P.bak            a copy of the file as the run found it, made before the run's first save
//   P.before-import  a copy made before an import replaces the file (numbered, as backups)
//   P.damaged        a save file that was not a whole image, kept as the run found it before anything
//                    wrote the save (numbered, as backups; P.bak.damaged the same for its backup)
//   P<suffix>, P<suffix>-2 .. P<suffix>-999   numbered backups (write_backup), numbered in the order
//                    they were made
//
// The user's file comes first: a file that exists but cannot be read is never written for the rest
// of the run (SAVING_DISABLED), and the run's first save backs up the previous file. A file that is
// not a whole save is kept aside first, and the run plays the whole backup when there is one.
//
// Every file operation goes through kelo_sys::file_ops(), so tests can make single steps fail.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_platform/os/os.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelo_platform::headless {

inline constexpr size_t EEPROM_SIZE = 2048;
// Save files and backups larger than this are refused unread (a save is 2048 bytes).
inline constexpr uint64_t SAVE_READ_LIMIT = uint64_t{1} << 20;
using EepromImage = std::array<uint8_t, EEPROM_SIZE>;

// Save flags: they only go from false to true within a run.
inline std::atomic<bool> SAVING_DISABLED{false};      // the run does not write the file (saving_off says why)
inline std::atomic<bool> WRITES_SUSPENDED{false};     // an import happened: the game's writes are ignored
inline std::atomic<bool> RUN_BACKUP_DONE{false};      // this run's one .bak copy has been attempted
inline std::atomic<bool> SAVE_ERROR_REPORTED{false};  // the user has been told once that a save failed

// Why saving is off for the run: the save file exists but could not be read; it was damaged and its
// copy could not be kept aside; or the run's first save could not back it up.
enum class SavingOff : uint8_t { Unreadable, NotKeptAside, NotBackedUp };
// Turns saving off for the rest of the run (SAVING_DISABLED); the first reason given is the one kept.
void disable_saving(SavingOff why);
// Why saving is off: the first reason given, Unreadable when the flag was set without one.
SavingOff saving_off();
// What the texts that saving being off stops say of it, by saving_off(): the reason of a tool that
// would write the save ("the save file couldn't be read this session"), the whole refusal of an
// export, and the note of a pause menu row that is locked ("save file couldn't be read").
struct SavingOffWords {
  std::string_view refusal, export_refusal, row_note;
};
SavingOffWords saving_off_words();

// The image behind its process-wide mutex. A thread that ends in a fault while holding it poisons it:
// the next lock is a fatal error, since the image may be half-changed.
struct Eeprom {
  std::mutex lock;
  EepromImage image{};
  bool loaded = false;
  bool poisoned = false;
};

// Holds the Eeprom mutex; the image is loaded from the save file on first use.
class EepromGuard {
 public:
  EepromGuard();
  ~EepromGuard();
  EepromGuard(const EepromGuard&) = delete;
  EepromGuard& operator=(const EepromGuard&) = delete;
  EepromImage& image();

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_lock_;
};

// The save path: KELO_EEP when set and not empty (taken as a path), else the path start-up set, else
// kelo.eep in the current folder. Looked up afresh on every call.
std::filesystem::path eeprom_path();
// Start-up passes kelo.eep in the data folder; only the first call counts.
void set_eeprom_path(const std::filesystem::path& path);

// Reads the image from the save file (the first use of the image does this; see EepromGuard). A whole
// save is 2048 bytes that are not blank (all 0x00 or all 0xFF). A save file that is not 2048 bytes
// long, or is blank beside a whole backup P.bak, is damaged: it is kept aside as P.damaged (a copy with
// the same bytes already there is taken as it), and so is a backup that is damaged too; the image is
// then the whole backup when there is one, else the file's bytes cut or padded to 2048. When a copy
// cannot be kept, saving is disabled for the run. Either way the user is told which file went where. A
// blank save without a whole backup is a fresh one, played as it is without a word. A missing save
// file is made again from a whole backup, which is played, and said; without one it is made blank.
void load_eeprom(EepromImage& image);

// A copy of the image, or an error while saving is disabled (saving_off_words().export_refusal).
kelo::Result<EepromImage> export_save();
// Replaces the save file with a 2048- or 512-byte save (zero-padded), backing up the old file as it
// is on disk to the next numbered name of P.before-import, P.before-import-2 .. first (as
// write_backup). Afterwards the game's own writes are ignored for the rest of the run.
kelo::Status import_save(std::span<const uint8_t> bytes);
// The 2048 bytes of a backup file.
kelo::Result<EepromImage> read_backup(const std::filesystem::path& path);
// Writes bytes to a new file among base + suffix, base + suffix + "-2" .. "-999" (whole or not at all:
// kelo_sys::files::write_new), looked up from one listing of their folder, and returns its name:
// the name after the highest one that exists (base + suffix when none does), so that a free name
// below it, left by a deleted backup, is not taken and the numbers keep the order the backups were
// made in. Only when "-999" exists are the free names below tried, lowest first; "too many backups"
// when all 999 exist.
kelo::Result<std::filesystem::path> write_backup(const std::filesystem::path& base, std::span<const uint8_t> bytes,
                                                 std::string_view suffix);
// The first of base + suffix, base + suffix + "-2" .. "-999" that exists and is no folder: the oldest
// still there of the backups write_backup made under that suffix (as long as it never had to go
// back below "-999"). None when there is none.
std::optional<std::filesystem::path> first_backup(const std::filesystem::path& base, std::string_view suffix);
// The save file as it is on disk, every byte whatever its length (a backup copies this, not the
// image); none when there is no file. The error is the system's text.
kelo::Result<std::optional<std::vector<uint8_t>>> read_save_file(const std::filesystem::path& path);
// Replaces path with bytes through a temporary file beside it (kelo_sys::files::write_atomic). A rename
// that fails because the file is in use is tried again, up to 10 attempts 220 ms apart. The error text
// is the player's: it names the file (never the temporary one) or its folder, and the cause.
kelo::Status write_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The pause between rename attempts; tests install one that does not really sleep (nullptr: the
// system's sleep).
using RetrySleep = void (*)(std::chrono::milliseconds);
void set_retry_sleep(RetrySleep sleep);
inline constexpr int RENAME_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds RENAME_PAUSE{220};

// User-facing texts for the window's toasts, oldest first; take_notices empties the list.
void push_notice(std::string text);
std::vector<std::string> take_notices();

}  // namespace kelo_platform::headless

extern "C" {
int32_t osEepromProbe(kelo_platform::os::OSMesgQueue* mq);
int32_t osEepromLongRead(kelo_platform::os::OSMesgQueue* mq, uint8_t address, uint8_t* buffer, int32_t nbytes);
int32_t osEepromLongWrite(kelo_platform::os::OSMesgQueue* mq, uint8_t address, const uint8_t* buffer, int32_t nbytes);
}
