// The first run's progress: the stage it is in and the sink that the source acquisition and the game
// build report to.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kelo_cbuild {

// The phase of the first run, in the order the first run passes through them.
enum class Stage : std::uint8_t { FindZig, Download, VerifyExtract, ApplyPatches, Compile, Link, Load };

// The variant's name ("FindZig"), the stage's form in logs and file names.
std::string_view stage_name(Stage stage);
// What the progress screen shows for the stage ("Checking the bundled compiler").
std::string_view stage_text(Stage stage);

// Takes a fraction from 0 to 1 and the stage it belongs to; called on the thread doing the work.
using Progress = std::function<void(float fraction, Stage stage)>;

}  // namespace kelo_cbuild
