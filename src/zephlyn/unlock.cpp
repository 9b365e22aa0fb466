// The save block's fields and the Unlock and Restore actions (see unlock.h).
#include "zephlyn/unlock.h"

#include "kelo_base/panic.h"
#include "kelo_platform/eeprom.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <vector>

namespace zephlyn::unlock {

namespace headless = kelo_platform::headless;

// Sums bytes 0 to 254 as unsigned int, leaving out byte 255 where the sum itself is stored, and
// the cast keeps the low 8 bits. 255 bytes of 255 add up to 65025, which gives 1.
uint8_t block_checksum(std::span<const uint8_t, BLOCK_SIZE> block) {
  return static_cast<uint8_t>(std::accumulate(block.begin(), block.end() - 1, 0u));
}

// An "hv" block passes on its two letters alone, while an "HV" block must also match its checksum.
// unlock_block makes the same two tests itself because it treats the two kinds differently, so a
// change to the rule belongs in both.
bool block_readable(std::span<const uint8_t, BLOCK_SIZE> block) {
  if (block[0] == 'h' && block[1] == 'v') return true;
  return block[0] == 'H' && block[1] == 'V' && block[255] == block_checksum(block);
}

Fields unpack_fields(std::span<const uint8_t, BLOCK_SIZE> block) {
  Fields out{};
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    uint8_t v = 0;
    for (size_t j = 0; j < FIELD_BITS; ++j) {
      // Fields straddle byte borders, so each bit is located on its own. Field 0 is bits 16 to 22,
      // in byte 2; field 1 is bits 23 to 29, the top bit of byte 2 and the low six of byte 3;
      // field 56 ends at bit 414, bit 6 of byte 51.
      const size_t p = FIRST_FIELD_BIT + FIELD_BITS * i + j;
      v |= static_cast<uint8_t>(((block[p / 8] >> (p % 8)) & 1u) << j);
    }
    out[i] = v;
  }
  return out;
}

void pack_fields(std::span<uint8_t, BLOCK_SIZE> block, std::span<const uint8_t> values) {
  if (values.size() != FIELD_COUNT)
    kelo::panic(fmt::format("pack_fields: {} values, expected {}", values.size(), FIELD_COUNT));
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    for (size_t j = 0; j < FIELD_BITS; ++j) {
      const size_t p = FIRST_FIELD_BIT + FIELD_BITS * i + j;
      const auto bit = static_cast<uint8_t>(1u << (p % 8));
      // Sets or clears exactly one bit, so neighbouring fields in the same byte survive. Bit 7 of
      // a value is never looked at: 200 would be stored as 72.
      if ((values[i] >> j) & 1u) block[p / 8] |= bit;
      else block[p / 8] &= static_cast<uint8_t>(~bit);
    }
  }
}

// 0 and 100 both give 100, 101 and 126 come back unchanged, and 127 gives 100 although it is
// larger.
uint8_t unlock_value(uint8_t value) { return value <= UNLOCKED_VALUE || value == 127 ? UNLOCKED_VALUE : value; }

UnlockedBlock unlock_block(std::span<const uint8_t, BLOCK_SIZE> block) {
  // Starts as zeros, so an "hv" block's old contents are dropped and its 57 fields unpack as 0,
  // which the rule then raises to 100.
  SaveBlock next{};
  if (block[0] == 'h' && block[1] == 'v') {
    // An empty file: a fresh block of zero bytes.
  } else if (block[0] == 'H' && block[1] == 'V' && block[255] == block_checksum(block)) {
    std::copy(block.begin(), block.end(), next.begin());
  } else {
    return {};
  }
  next[0] = 'H';
  next[1] = 'V';
  Fields fields = unpack_fields(next);
  for (auto& v : fields) v = unlock_value(v);
  pack_fields(next, fields);
  // Must come after the header and the fields are written, since the sum covers both.
  next[255] = block_checksum(next);
  // An "hv" block always counts as changed because its header differs. An "HV" block whose fields
  // are all within 100 to 126 comes out identical, its checksum having matched already.
  const bool changed = !std::equal(next.begin(), next.end(), block.begin());
  return {changed ? BlockResult::Changed : BlockResult::Unchanged, next};
}

namespace {

// The two refusals both tools share, in their order.
std::optional<std::string> flag_refusal() {
  // With both flags set, this reason is the one shown.
  if (headless::SAVING_DISABLED.load()) return "the save file couldn't be read this session";
  if (headless::WRITES_SUSPENDED.load()) return "the save was already replaced: start Zephlyn again first";
  return std::nullopt;
}

std::string lower_first(std::string text) {
  // The text continues a sentence after "but". The cast to unsigned char is needed because tolower
  // is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Restarts after a written save; the text to show when the restart failed, or none.
std::optional<std::string> restart_after_write(SaveToolsMenu& menu, const kelo::Result<sys::RelaunchCommand>& command,
                                               const sys::Spawner& spawner, std::string_view verb) {
  sys::restart(menu, command, spawner);
  if (menu.exit_after_restart()) return std::nullopt;
  // Taking the error moves it out of the menu, so it appears only inside the sentence built here.
  const std::string why = menu.take_restart_error().value_or("Couldn't restart");
  return fmt::format("{}, but {}. Quit and start Zephlyn again: until then your progress isn't saved.", verb,
                     lower_first(why));
}

}  // namespace

void unlock_everything(SaveToolsMenu& menu) { unlock_everything(menu, sys::spawn_restarted); }

// Builds the new image beside the current one, then backs up, writes and restarts only if they
// differ. Past the guarded block, `failure` means the action stopped, an empty `backup` means
// there was nothing to write, and a set `backup` means the new save is on disk.
void unlock_everything(SaveToolsMenu& menu, const sys::Spawner& spawner) {
  const auto command = sys::relaunch_command();
  menu.clear_unlock_confirmation();

  std::optional<std::string> failure = flag_refusal();
  std::vector<int> unreadable;
  std::optional<std::filesystem::path> backup;
  if (!failure) {
    const auto path = headless::eeprom_path();
    // The guard lasts to the end of this block, so comparing, backing up, writing and updating the
    // image happen under one hold, which ends before the restart.
    headless::EepromGuard guard;
    headless::EepromImage& image = guard.image();
    // Work is done on a copy, so a failed backup or write leaves the image in memory as it was,
    // and bytes outside the two blocks are carried over.
    headless::EepromImage next = image;
    for (int file = 0; file < 2; ++file) {
      const auto block = std::span<const uint8_t, BLOCK_SIZE>(image.data() + file * BLOCK_SIZE, BLOCK_SIZE);
      const UnlockedBlock u = unlock_block(block);
      if (u.result == BlockResult::Unreadable) unreadable.push_back(file + 1);
      if (u.result == BlockResult::Changed) std::copy(u.block.begin(), u.block.end(), next.begin() + file * BLOCK_SIZE);
    }
    // Equal images mean no block came back as Changed, so no backup is made and no restart
    // follows.
    if (next != image) {
      // The backup comes before the write, and its failure prevents the write; otherwise the old
      // save could be lost.
      auto written = headless::write_backup(path, image, ".before-unlock");
      if (!written) {
        failure = fmt::format("couldn't back up the save file: {}", written.error());
      } else if (auto w = headless::write_atomic(path, next); !w) {
        failure = fmt::format("couldn't write the save file: {}", w.error());
      } else {
        // Only after a successful write does the image in memory follow the file.
        image = next;
        // Set before the guard is released. It also makes flag_refusal turn down another unlock or
        // restore in this process, which matters when the restart fails.
        headless::WRITES_SUSPENDED.store(true);
        backup = *written;
      }
    }
  }

  if (failure) {
    fmt::print(stderr, "[unlock] {}\n", *failure);
    menu.set_unlock_result(fmt::format("Couldn't unlock: {}. Your save wasn't changed.", *failure));
    return;
  }
  if (!backup) {
    if (unreadable.empty()) {
      menu.set_unlock_result("Everything is already unlocked.");
    } else {
      std::string files;
      for (int f : unreadable) files += fmt::format("{}file {}", files.empty() ? "" : ", ", f);
      menu.set_unlock_result(fmt::format(
          "Couldn't unlock: the save ({}) isn't one this game can read, so it was left as it is.", files));
    }
    return;
  }
  fmt::print(stderr, "[unlock] save unlocked; previous save kept as {}\n", backup->string());
  // A file that could not be read while the other one was unlocked is said, not passed over.
  std::string verb = "Unlocked";
  // Two unreadable files can't get this far, since nothing would have changed. With files numbered
  // 1 and 2, 3 - bad is the other one.
  if (unreadable.size() == 1) {
    const int bad = unreadable.front();
    fmt::print(stderr, "[unlock] file {} isn't one this game can read; it was left as it is\n", bad);
    verb = fmt::format("Unlocked file {} (file {} isn't one this game can read, so it was left as it is)", 3 - bad, bad);
  }
  auto text = restart_after_write(menu, command, spawner, verb);
  // No text means the restart went through, and the skipped file still has to be mentioned; a
  // failure text already names it through `verb`.
  if (!text && unreadable.size() == 1)
    text = fmt::format("Unlocked file {}; file {} isn't one this game can read, so it was left as it is.",
                       3 - unreadable.front(), unreadable.front());
  menu.set_unlock_result(std::move(text));
}

void restore_save(SaveToolsMenu& menu) { restore_save(menu, sys::spawn_restarted); }

// Follows the same steps as unlock_everything, with the backup file as the new image. The backup
// is read before the flags are checked, so a read error is the reason shown even when saving is
// off.
void restore_save(SaveToolsMenu& menu, const sys::Spawner& spawner) {
  const auto command = sys::relaunch_command();
  menu.clear_restore_confirmation();

  const auto path = headless::eeprom_path();
  std::optional<std::string> failure;
  std::optional<std::filesystem::path> backup;
  // The suffix is joined to the native string because the path operator / would add a new path
  // component instead of extending the file name.
  const auto saved = headless::read_backup(std::filesystem::path(path.native() + ".before-unlock"));
  if (!saved) failure = saved.error();
  if (!failure) failure = flag_refusal();
  if (!failure) {
    headless::EepromGuard guard;
    headless::EepromImage& image = guard.image();
    if (*saved != image) {
      // The save being replaced is kept under its own suffix, so the file just read from isn't the
      // one written to.
      auto written = headless::write_backup(path, image, ".before-restore");
      if (!written) {
        failure = fmt::format("couldn't back up the save file: {}", written.error());
      } else if (auto w = headless::write_atomic(path, *saved); !w) {
        failure = fmt::format("couldn't write the save file: {}", w.error());
      } else {
        image = *saved;
        headless::WRITES_SUSPENDED.store(true);
        backup = *written;
      }
    }
  }

  if (failure) {
    fmt::print(stderr, "[unlock] restore: {}\n", *failure);
    menu.set_restore_result(fmt::format("Couldn't restore: {}. Your save wasn't changed.", *failure));
    return;
  }
  if (!backup) {
    menu.set_restore_result("Your save already is the one from before the unlock.");
    return;
  }
  fmt::print(stderr, "[unlock] save restored; previous save kept as {}\n", backup->string());
  menu.set_restore_result(restart_after_write(menu, command, spawner, "Restored"));
}

}  // namespace zephlyn::unlock
