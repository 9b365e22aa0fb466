// The first run's progress: the stage it is in and the sink that the source acquisition and the game
// build report to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelo_cbuild {

// The phase of the first run, in the order the first run passes through them.
enum class Stage : std::uint8_t { FindZig, Download, VerifyExtract, ApplyPatches, Compile, Link, Load };

// The variant's name ("FindZig"), the stage's form in logs and file names.
std::string_view stage_name(Stage stage);
// What the progress screen shows for the stage ("Checking the bundled compiler").
std::string_view stage_text(Stage stage);

// Where the first run takes the game's source from: the download, or a zip or folder named to it.
struct SourceFrom {
  enum class Kind : std::uint8_t { Download, Zip, Folder };
  Kind kind = Kind::Download;
  std::filesystem::path path;  // the zip or the folder
  bool operator==(const SourceFrom&) const = default;
};
// The stage's text for a source taken from `from`: what stage_text says of the download, and of a
// given zip that it is read and checked ("Checking the game's source code from {zip}").
std::string stage_text(Stage stage, const SourceFrom& from);

// Takes a fraction from 0 to 1 and the stage it belongs to; called on the thread doing the work.
using Progress = std::function<void(float fraction, Stage stage)>;

}  // namespace kelo_cbuild
