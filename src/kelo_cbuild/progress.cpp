/*
 * Maps each stage of the first run to a fixed name and to the sentence shown to the player. The
 * overload that takes a SourceFrom changes the sentence for two stages when the source is a given
 * zip or folder, and otherwise falls back on the fixed text.
 */
#include "kelo_cbuild/progress.h"

#include "kelo_base/printable.h"

#include <fmt/format.h>

namespace kelo_cbuild {

// The switch has no default, so a compiler can warn when a new stage lacks a case; "?" is left for
// a value outside the enum.
std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::FindZig: return "FindZig";
    case Stage::Download: return "Download";
    case Stage::VerifyExtract: return "VerifyExtract";
    case Stage::ApplyPatches: return "ApplyPatches";
    case Stage::Compile: return "Compile";
    case Stage::Link: return "Link";
    case Stage::Load: return "Load";
  }
  return "?";
}

std::string_view stage_text(Stage stage) {
  switch (stage) {
    case Stage::FindZig: return "Checking the bundled compiler";
    case Stage::Download: return "Downloading the game's source code (about 1 MB)";
    case Stage::VerifyExtract: return "Checking the downloaded files";
    case Stage::ApplyPatches: return "Preparing the source code";
    case Stage::Compile: return "Building the game";
    case Stage::Link: return "Putting the game together";
    case Stage::Load: return "Starting";
  }
  return "?";
}

std::string stage_text(Stage stage, const SourceFrom& from) {
  if (from.kind != SourceFrom::Kind::Download) {
    // A zip is read "from" its path, a folder "in" its path. The other stages do the same work
    // whatever the source, so they drop through to the fixed text.
    const char* in = from.kind == SourceFrom::Kind::Zip ? "from" : "in";
    if (stage == Stage::Download)
      return fmt::format("Reading the game's source code {} {}", in, kelo::printable(from.path));
    if (stage == Stage::VerifyExtract)
      return fmt::format("Checking the game's source code {} {}", in, kelo::printable(from.path));
  }
  return std::string(stage_text(stage));
}

}  // namespace kelo_cbuild
