/*
 * Looks up environment variables for the rest of the program and holds the reference table that
 * describes them. raw and present each ask getenv directly, and text adds a UTF-8 check on top of
 * raw. The table is purely descriptive: the lookups never consult it, so a name without a row
 * still reads normally, and a new variable needs its row added by hand. Values come back as
 * stored, with no trimming or number parsing, which is left to the callers. dialogs_allowed
 * combines four presence checks into one answer.
 */
#include "zephlyn/env.h"

#include "kelo_base/utf8.h"

#include <array>
#include <cstdlib>
#include <string>

namespace zephlyn::env {

// Absent and empty are different results: with KELO_EEP set to nothing this returns an optional
// that holds "", and only a missing variable gives nullopt. Readers that treat empty as unset, as
// the table says of KELO_EEP, have to test for it themselves.
std::optional<std::string> raw(std::string_view name) {
  // getenv needs a null-terminated name, and a string_view does not promise one, since it may be a
  // slice of a longer string; hence the copy.
  std::string n(name);
  // The pointer leads into the environment itself, which a setenv or unsetenv may change or free.
  // No other thread may modify the environment between this call and the copy below.
  const char* v = std::getenv(n.c_str());
  if (!v) return std::nullopt;
  // The owned copy lets the caller keep the value after the environment has changed.
  return std::string(v);
}

// For switches, where the value carries no meaning: KELO_HEADLESS=0 and an empty KELO_HEADLESS
// both count as present, and only removing the variable turns the switch off. The value is not
// checked either, so one that is not valid UTF-8 counts here although text returns none for it.
bool present(std::string_view name) {
  std::string n(name);
  return std::getenv(n.c_str()) != nullptr;
}

// Drops the whole value when any part of it is not UTF-8, without a message. A caller therefore
// cannot tell a malformed value from a missing one: env_ble, for instance, reports an unknown word
// in KELO_BLE, but a value with a stray 0xFF byte reaches it as none and silently becomes
// Flag::Unset. Use raw where the exact bytes matter, as they can in a file path.
std::optional<std::string> text(std::string_view name) {
  auto v = raw(name);
  // The test for a missing value has to come first, since dereferencing an empty optional is
  // undefined.
  if (!v || !kelo::is_utf8(*v)) return std::nullopt;
  return v;
}

namespace {
using K = Kind;
using O = Owner;

// clang-format off
constexpr std::array VARIABLES = {
    // The application shell.
    Variable{"KELO_DATA_DIR", K::Text, O::Shell, "the data-folder rules", "the data folder (a folder path); wins over every other rule"},
    Variable{"KELO_RESTARTED", K::Switch, O::Shell, "fresh start", "set to \"1\" for the new instance by a restart, which has released the single-instance lock and ends once the new one has said it started (KELO_RESTART_REPORT); the new one retries the lock for up to 5 s before it says that another Zephlyn holds it"},
    Variable{"KELO_RESTART_REPORT", K::Number, O::Shell, "no restart to tell", "set by a restart for the new instance: the descriptor of the socket on which it says, before anything waits on the player, that it has started (it holds the single-instance lock, or takes none) or that another Zephlyn holds the lock; taken out of the environment at start, so that nothing it starts inherits it"},
    Variable{"KELO_RESTART_NOTICE", K::Text, O::Shell, "no notice", "set by a restart for the new instance (empty when there is nothing to say): the outcome that led to the restart, such as an imported save, shown as a toast when the game starts"},
    Variable{"KELO_BUILD_ONLY", K::Switch, O::Shell, "normal start", "build or find the game module synchronously, print its path and exit, like --build-game"},
    Variable{"KELO_HEADLESS", K::Switch, O::Shell, "windowed", "headless run (the game host on the main thread, no window); interactive mode off"},
    Variable{"KELO_MAX_RETRACES", K::Number, O::Shell, "no limit", "any value: headless run and interactive mode off; an unsigned 64-bit number (\"+\" allowed, not trimmed): stop after that many retraces with exit code 0; any other value: no limit"},
    Variable{"KELO_NO_DIALOGS", K::Switch, O::Shell, "dialogs shown", "interactive mode off: no message boxes, no ROM dialogs, no instance lock"},
    Variable{"KELO_INPUT_SCRIPT", K::Text, O::Shell, "no script", "any value: interactive mode off; the file is player 1's input script"},
    Variable{"KELO_GAME_DLL", K::Text, O::Shell, "the cached build", "load this game module (a file path) instead of building or using the cache; a load failure is fatal"},
    Variable{"KELO_NO_INPUT", K::Switch, O::Shell, "input on", "no input thread and no Bluetooth controllers"},
    Variable{"KELO_BLE_LIST", K::Switch, O::Shell, "normal start", "list nearby Bluetooth LE devices for 8 s and exit"},
    Variable{"KELO_FILTER", K::Text, O::Shell, "graphics.filter", "texture filter (parse_texture_filter)"},
    Variable{"KELO_SCALE_FILTER", K::Text, O::Shell, "graphics.scale_filter", "filter of the final scale to the window (parse_scale_filter)"},
    Variable{"KELO_DISPLAY_MODE", K::Text, O::Shell, "graphics.display_mode", "windowed, borderless or exclusive fullscreen (parse_display_mode)"},
    Variable{"KELO_FULLSCREEN_RES", K::Text, O::Shell, "graphics.fullscreen_resolution", "mode of exclusive fullscreen (parse_resolution)"},
    Variable{"KELO_SCALE", K::Number, O::Shell, "graphics.scale", "render scale (decimal float, trimmed, finite and at least 0.5)"},
    Variable{"KELO_WIDESCREEN", K::Text, O::Shell, "graphics.widescreen", "output aspect (parse_widescreen)"},
    Variable{"KELO_FPS", K::Text, O::Shell, "graphics.fps", "frame-rate choice (parse_fps)"},
    Variable{"KELO_MSAA", K::Number, O::Shell, "graphics.msaa", "MSAA count (trimmed; 1, 4 or 8)"},
    Variable{"KELO_TEX_PACKS", K::Text, O::Shell, "graphics.texture_pack", "texture-replacement pack in use: path of a pack folder, relative to the current folder when not absolute; empty counts as unset"},
    // The per-user folders (the counterparts of the per-user application-data folders).
    Variable{"XDG_DATA_HOME", K::Text, O::Shell, "$HOME/.local/share", "parent of the per-user data folder Zephlyn"},
    Variable{"XDG_CACHE_HOME", K::Text, O::Shell, "$HOME/.cache", "parent of the per-user build cache Zephlyn/cache"},
    Variable{"HOME", K::Text, O::Platform, "no per-user folder", "the default parent of the per-user data and cache folders"},

    // The game host and audio, read at the start of a run.
    Variable{"KELO_DUMP_FRAMES", K::List, O::GameHost, "no frame dumps", "retraces whose frames are written as PNG files under tmp/ (split_numbers)"},
    Variable{"KELO_GFX_SHOTS", K::Number, O::GameHost, "0", "the first n graphics tasks are written as PNG files (env_u32)"},
    Variable{"KELO_FB_SHOTS", K::Number, O::GameHost, "0", "n framebuffer shots (env_u32)"},
    Variable{"KELO_DUMP_HEIGHT", K::Number, O::GameHost, "480", "height in pixels of the frame dumps (env_u32)"},
    Variable{"KELO_NO_GPU", K::Switch, O::GameHost, "GPU used for dumps", "no GPU of the game host's own: no frame dumps or shots"},
    Variable{"KELO_DUMP_DL", K::Switch, O::GameHost, "off", "display-list text of each graphics task beside the frame dumps"},
    Variable{"KELO_DUMP_TEX", K::Switch, O::GameHost, "off", "every decoded texture is written as a PNG file"},
    Variable{"KELO_STOP_MILESTONE", K::Switch, O::GameHost, "off", "exit with code 0 at the first-task or first-framebuffer milestone"},
    Variable{"KELO_NO_THROTTLE", K::Switch, O::GameHost, "real-time pacing", "no priority raise; the clock jumps to each deadline instead of sleeping"},
    Variable{"KELO_WALL_CLOCK", K::Switch, O::GameHost, "off", "with KELO_NO_THROTTLE: keep wall-clock pacing"},
    Variable{"KELO_PROFILE_RETRACES", K::Switch, O::GameHost, "off", "per-retrace timing statistics and task timings when the run ends"},
    Variable{"KELO_FILL_SCREEN", K::Flag, O::GameHost, "graphics.fill_screen", "fill-screen mode of the game module"},
    Variable{"KELO_INFINITE_LOD", K::Flag, O::GameHost, "graphics.infinite_lod", "highest model detail at every distance"},
    Variable{"KELO_INFINITE_VIEW_DISTANCE", K::Flag, O::GameHost, "graphics.infinite_view_distance", "whole-island view distance"},
    Variable{"KELO_SPLIT_COLLIDE", K::Flag, O::GameHost, "splitscreen.collisions", "collisions between split-screen players (\"1\" or \"0\", reported with \"use 1 or 0\" by the input reader)"},
    Variable{"KELO_SPLIT_SHARE", K::Flag, O::GameHost, "splitscreen.share_scores", "shared scores in split-screen (as KELO_SPLIT_COLLIDE)"},
    Variable{"KELO_DUMP_HUD_REDRAW", K::Text, O::GameHost, "off", "dumped frames are redrawn with these HUD test offsets (the form of KELO_HUD_OFFSETS; valid UTF-8) and the HUD bounds are printed"},
    Variable{"KELO_DUMP_RDRAM", K::Switch, O::GameHost, "off", "with each frame dump, also the RDRAM image"},
    Variable{"KELO_DUMP_PIXEL", K::Text, O::GameHost, "off", "pixel \"x,y\" traced through the draws of dumped frames (with KELO_DUMP_DL; valid UTF-8)"},
    Variable{"KELO_NO_AUDIO", K::Switch, O::Audio, "graphics.no_audio", "no audio output device"},
    Variable{"KELO_AUDIO_VIRTUAL", K::Switch, O::Audio, "off", "with audio output off: the virtual output at 48,000 Hz in 10 ms ticks"},
    Variable{"KELO_DUMP_AUDIO", K::Text, O::Audio, "off", "WAV dump of the AI stream (a file path)"},
    Variable{"KELO_AUDIO_STATS", K::Switch, O::Audio, "off", "periodic audio statistics lines and the end-of-run command histogram"},
    Variable{"KELO_AUDIO_METER", K::Switch, O::Audio, "off", "RMS level meter of the audio tasks; the value \"2\" adds the per-codebook lines"},

    // The other subsystems.
    Variable{"KELO_RELOC", K::Text, O::Runtime, "on", "address-space mode: \"off\", \"on\", \"alias\" or \"strict\""},
    Variable{"KELO_ROM", K::Text, O::Runtime, "the ROM search", "ROM path after the command-line argument"},
    Variable{"KELO_EEP", K::Text, O::Runtime, "kelo.eep in the data folder", "save file path; empty counts as unset"},
    Variable{"KELO_NO_EEPROM", K::Switch, O::Runtime, "EEPROM present", "the game sees no EEPROM"},
    Variable{"KELO_TRACE_OS", K::Switch, O::Runtime, "off", "operating-system traces and the game's own log lines"},
    Variable{"KELO_WATCH", K::Text, O::Runtime, "no watchpoint", "hexadecimal address of a write watchpoint"},
    Variable{"KELO_START", K::Text, O::Runtime, "normal boot", "\"<class>:<vehicle>:<test>[:<pilot>[:<file>]]\": boot straight into one test"},
    Variable{"KELO_P2_PILOT", K::Number, O::Runtime, "the default pilot", "player 2's pilot for a KELO_START boot"},
    Variable{"KELO_CAPTURE_DL", K::List, O::Graphics, "no capture", "graphics-task ordinals whose display lists are captured"},
    Variable{"KELO_NO_FILE_DIALOG", K::Switch, O::GameBuild, "file dialog shown", "no file dialog when asking for the ROM"},
    Variable{"KELO_ZIG", K::Text, O::GameBuild, "the shipped toolchain", "path of the compiler toolchain's executable"},
    Variable{"KELO_DECOMP_DIR", K::Text, O::GameBuild, "the download", "folder holding the game's source tree"},
    Variable{"KELO_DECOMP_ZIP", K::Text, O::GameBuild, "the download", "local zip of the game's source instead of the download"},
    Variable{"KELO_DROP_ROM", K::Text, O::GameBuild, "off", "a path treated as a file dropped on the ROM screen"},
    Variable{"APPIMAGE", K::Text, O::GameBuild, "the executable's folder", "the folder that the ROM screen shows"},
    Variable{"KELO_VSYNC", K::Flag, O::Window, "graphics.vsync", "vertical sync"},
    Variable{"KELO_OLED", K::Flag, O::Window, "the [oled] table", "on: picture drift on and brightness capped at 0.8; off: drift off"},
    Variable{"KELO_FALLBACK_ADAPTER", K::Switch, O::Window, "the default adapter", "ask the GPU layer for its fallback adapter"},
    Variable{"KELO_WIN_SHOT", K::List, O::Window, "no shots", "frame numbers at which the window is written as a PNG file"},
    Variable{"KELO_SETTINGS_SHOT", K::List, O::Window, "no shot", "first number: the frame at which the settings screen is shot and the program exits"},
    Variable{"KELO_SETTINGS_KEYS", K::Text, O::Window, "no keys", "comma-separated key names fed to the menu for the settings shot"},
    Variable{"KELO_BLE", K::Text, O::Input, "input.ble", "Switch 2 controllers: \"1\", \"true\", \"yes\", \"on\" or \"0\", \"false\", \"no\", \"off\""},
    Variable{"KELO_P2_INPUT", K::Text, O::Input, "splitscreen.p2_input, else any gamepad", "player 2's source: keyboard, gamepad, gamepad:<name>, ble"},
    Variable{"KELO_SPLITSCREEN", K::Flag, O::Input, "splitscreen.enabled", "split-screen at start (1, on, yes, true or 0, off, no, false); while unset, the game's own switch is saved to kelo.toml"},
    Variable{"KELO_SPLIT_LAYOUT", K::Text, O::Input, "splitscreen.layout", "\"tb\" (top and bottom) or \"lr\" (left and right)"},
    Variable{"KELO_RECORD_INPUT", K::Text, O::Input, "no recording", "file that records player 1's input"},
    Variable{"KELO_INPUT_SCRIPT_P2", K::Text, O::Input, "no script", "player 2's input script file"},
    Variable{"KELO_HUD_OFFSETS", K::Text, O::Menus, "the [hud] table", "\"name=dx,dy\" entries separated by \";\""},
};
// clang-format on
}  // namespace

// The span and the strings in its rows refer to constants with static storage, so they stay valid
// for the whole run and callers must not free them. The array's size is deduced from its rows, so
// adding one needs no count changed.
std::span<const Variable> variables() { return VARIABLES; }

// An exact, case-sensitive match against the table and not against the environment: KELO_FPS gives
// its row whether or not it is set, and nullptr means only that the table has no such name.
const Variable* find(std::string_view name) {
  // A linear walk in which the first match wins; a second row of the same name would never be
  // reached. The loop variable is a reference so that &v is the address of the table's own row;
  // with a copy the caller would get a dangling pointer.
  for (const Variable& v : VARIABLES)
    if (v.name == name) return &v;
  return nullptr;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// Kind gains one.
std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Switch: return "switch";
    case Kind::Flag: return "flag";
    case Kind::Number: return "number";
    case Kind::List: return "list";
    case Kind::Text: return "text";
  }
  // Reached only by a value outside the listed cases, such as one made by a cast; it also keeps
  // the function from running off its end without a return.
  return "?";
}

// These are labels for people and not the enumerator names: Shell gives "application shell" and
// GameBuild gives "first run and game build". A new Owner needs its case here, or it shows as "?".
std::string_view owner_name(Owner o) {
  switch (o) {
    case Owner::Shell: return "application shell";
    case Owner::GameHost: return "game host";
    case Owner::Audio: return "audio";
    case Owner::Runtime: return "game runtime";
    case Owner::Graphics: return "graphics";
    case Owner::GameBuild: return "first run and game build";
    case Owner::Window: return "window";
    case Owner::Input: return "input";
    case Owner::Menus: return "menus";
    case Owner::Platform: return "platform";
  }
  return "?";
}

}  // namespace zephlyn::env

namespace zephlyn {

// Presence alone decides, so KELO_NO_DIALOGS=0 still turns interactive mode off, and so does
// KELO_MAX_RETRACES=abc, although by the table that value sets no limit on the retraces.
bool dialogs_allowed() {
  // The table rows of these four names each say that interactive mode goes off, so a name added or
  // removed here needs its row changed to match. The first one found ends the loop, and their
  // order does not affect the answer.
  for (std::string_view n : {"KELO_HEADLESS", "KELO_MAX_RETRACES", "KELO_INPUT_SCRIPT", "KELO_NO_DIALOGS"})
    if (env::present(n)) return false;
  return true;
}

}  // namespace zephlyn
