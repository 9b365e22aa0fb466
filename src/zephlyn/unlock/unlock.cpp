// The Unlock and Restore actions (see unlock.h).
#include "zephlyn/unlock/unlock.h"

#include "kelo_base/printable.h"
#include "kelo_platform/eeprom.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace zephlyn::unlock {

namespace headless = kelo_platform::headless;

namespace {

// The two refusals both tools share, in their order.
std::optional<std::string> flag_refusal() {
  // Tested first, so this wording wins when both flags are set.
  if (headless::SAVING_DISABLED.load()) return std::string(headless::saving_off_words().refusal);
  if (headless::WRITES_SUSPENDED.load())
    return "the game hasn't loaded the save that was put in place earlier yet: quit and start Zephlyn again, then "
           "try once more";
  return std::nullopt;
}

std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Keeps the save file as it is on disk, byte for byte whatever its length, under the next numbered
// name of path + suffix. Without a file there is only the image to keep.
kelo::Result<std::filesystem::path> backup_save_file(const std::filesystem::path& path,
                                                     const headless::EepromImage& image, std::string_view suffix) {
  // The result has two layers: an error when reading failed, and an empty optional when there is
  // no file.
  auto on_disk = headless::read_save_file(path);
  // A read error ends the action here, so a file that couldn't be copied isn't overwritten.
  if (!on_disk) return kelo::unexpected(std::move(on_disk).error());
  if (!*on_disk) return headless::write_backup(path, image, suffix);
  // Passes on the bytes from disk rather than the image, as the two may differ.
  return headless::write_backup(path, **on_disk, suffix);
}

}  // namespace

// Fits three fragments into one notice, so `done`, `why` and `kept` should carry no full stop of
// their own. "Restored" and "Couldn't restart" begin it as "Restored, but couldn't restart."
std::string restart_failed_text(std::string_view done, std::string_view why, std::string_view kept) {
  return fmt::format(
      "{}, but {}. {}, and the next start loads it: quit and start Zephlyn again. Until then your progress isn't "
      "saved.",
      done, lower_first(std::string(why)), kept);
}

// Falls back to the plain suffixed name when first_backup finds nothing, so restore_save always
// has a path to hand to read_backup, and a failed read supplies the message.
std::filesystem::path restore_source(const std::filesystem::path& save) {
  if (std::optional<std::filesystem::path> oldest = headless::first_backup(save, ".before-unlock")) return *oldest;
  return std::filesystem::path(save.native() + ".before-unlock");
}

// Changes a copy of the image, and only if it differs goes on to backup, write and restart. Each
// failure and the nothing-to-do case set a result text and return; the restart at the end is
// reached only with a new save on disk.
void unlock_everything(SaveToolsMenu& menu) {
  menu.clear_unlock_confirmation();

  std::optional<std::string> failure = flag_refusal();
  std::vector<int> unreadable;
  std::optional<std::filesystem::path> backup;
  if (!failure) {
    const auto path = headless::eeprom_path();
    // Held until the end of this block, across the backup, the write and the update of the image,
    // and released before the menu is asked to restart.
    headless::EepromGuard guard;
    headless::EepromImage& image = guard.image();
    headless::EepromImage next = image;
    for (int file = 0; file < 2; ++file) {
      const auto block = std::span<const uint8_t, BLOCK_SIZE>(image.data() + file * BLOCK_SIZE, BLOCK_SIZE);
      const UnlockedBlock u = unlock_block(block);
      // Unreadable blocks are only noted, by file number from 1; their bytes in `next` stay as
      // copied, and the other file can still be unlocked.
      if (u.result == BlockResult::Unreadable) unreadable.push_back(file + 1);
      if (u.result == BlockResult::Changed) std::copy(u.block.begin(), u.block.end(), next.begin() + file * BLOCK_SIZE);
    }
    if (next != image) {
      // The write is tried only once this has succeeded, so the previous save is kept before it is
      // replaced.
      auto written = backup_save_file(path, image, ".before-unlock");
      if (!written) {
        failure = fmt::format("couldn't back up the save file: {}", written.error());
      } else if (auto w = headless::write_atomic(path, next); !w) {
        failure = fmt::format("couldn't write the save file: {}", w.error());
      } else {
        image = next;
        // From here flag_refusal rejects both tools until the process ends or the flag is cleared,
        // so a failed restart can't lead to a second replacement.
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
  // No failure and no backup means the images were equal: either both files already follow the
  // rule, or at least one is unreadable and the other needed nothing.
  if (!backup) {
    if (unreadable.empty()) {
      menu.set_unlock_result("Everything is already unlocked.");
    } else {
      std::string files;
      for (int f : unreadable) files += fmt::format("{}file {}", files.empty() ? "" : ", ", f);
      menu.set_unlock_result(
          fmt::format("Couldn't unlock: the save ({}) isn't one this game can read, so it was left as it is.", files));
    }
    return;
  }
  fmt::print(stderr, "[unlock] save unlocked; previous save kept as {}\n", kelo::printable(*backup));
  // A file that could not be read while the other one was unlocked is said, not passed over.
  std::string verb = "Unlocked";
  // `done` is a whole sentence, while `verb` has no full stop because it is a fragment in the form
  // restart_failed_text continues with ", but".
  std::string done = "Everything is unlocked.";
  if (unreadable.size() == 1) {
    // Exactly one file is bad here, as two would have left nothing to write; 3 - bad turns 1 into
    // 2 and 2 into 1.
    const int bad = unreadable.front();
    fmt::print(stderr, "[unlock] file {} isn't one this game can read; it was left as it is\n", bad);
    verb =
        fmt::format("Unlocked file {} (file {} isn't one this game can read, so it was left as it is)", 3 - bad, bad);
    done =
        fmt::format("Unlocked file {}; file {} isn't one this game can read, so it was left as it is.", 3 - bad, bad);
  }
  // The new run says what was done; this one ends.
  menu.set_unlock_result(std::nullopt);
  menu.restart_on_the_new_save(Tool::Unlock, std::move(done), std::move(verb), "The unlocked save is in place");
}

// Takes its new image from a backup and then runs the same guarded sequence as the unlock. It
// replaces the whole image, both files and the bytes after them, not just the result fields.
void restore_save(SaveToolsMenu& menu) {
  menu.clear_restore_confirmation();

  const auto path = headless::eeprom_path();
  std::optional<std::string> failure;
  std::optional<std::filesystem::path> backup;
  // The oldest backup still there: the save from before the first unlock whose backup was kept,
  // whatever later unlocks left beside it.
  const std::filesystem::path source = restore_source(path);
  const auto saved = headless::read_backup(source);
  if (!saved) failure = saved.error();
  // Checked only after a successful read, so a missing or bad backup is reported ahead of the
  // flags.
  if (!failure) failure = flag_refusal();
  if (!failure) {
    headless::EepromGuard guard;
    headless::EepromImage& image = guard.image();
    // `saved` may be dereferenced because a failed read has set `failure`. Equal images skip the
    // write, and with it the restart.
    if (*saved != image) {
      auto written = backup_save_file(path, image, ".before-restore");
      if (!written) {
        failure = fmt::format("couldn't back up the save file: {}", written.error());
      } else if (auto w = headless::write_atomic(path, *saved); !w) {
        failure = fmt::format("couldn't write the save file: {}", w.error());
      } else {
        // Image and flag change only after the write succeeded, so a failure above leaves the
        // running game's copy alone.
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
  // Names the source because it can be any of the backups first_backup picks from; the next line
  // names the copy just made of the replaced save.
  fmt::print(stderr, "[unlock] restored the save from {}\n", kelo::printable(source));
  fmt::print(stderr, "[unlock] save restored; previous save kept as {}\n", kelo::printable(*backup));
  menu.set_restore_result(std::nullopt);
  menu.restart_on_the_new_save(Tool::Restore, "Save restored from the backup made before unlocking.", "Restored",
                               "The save from before the unlock is back in place");
}

}  // namespace zephlyn::unlock
