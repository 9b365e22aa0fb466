// The layering of src/: each library includes only the components below it, and the application's
// folders only their own floor and the floors below it; the environment is read only through
// kelo_sys::env and zephlyn::env, OS calls sit in kelo_sys and GL calls in the renderer's gl/ layer;
// the tests' scratch files go in the temporary folder that the environment names. Each check names the
// file and line that breaks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path SRC = fs::path(KELO_SOURCE_DIR) / "src";

struct Line {
  std::string file;  // relative to src/
  int number;
  std::string text;
};

// Every line of every C++ file under src/.
const std::vector<Line>& source_lines() {
  static const std::vector<Line> lines = [] {
    std::vector<Line> out;
    for (const auto& entry : fs::recursive_directory_iterator(SRC)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
      std::ifstream in(entry.path());
      int n = 0;
      for (std::string text; std::getline(in, text);)
        out.push_back({fs::relative(entry.path(), SRC).string(), ++n, text});
    }
    return out;
  }();
  return lines;
}

std::string component(const std::string& file) { return file.substr(0, file.find('/')); }
bool under(const Line& l, const std::string& folder) { return l.file.rfind(folder, 0) == 0; }
std::string where(const Line& l) { return "src/" + l.file + ":" + std::to_string(l.number) + ": " + l.text; }

TEST(SourceRules, LibrariesIncludeOnlyTheComponentsBelowThem) {
  // What each library may include besides itself (kelo_build is the generated kit header).
  const std::map<std::string, std::set<std::string>> below = {
      {"kelo_base", {}},
      {"kelo_sys", {"kelo_base"}},
      {"kelo_rom", {"kelo_base"}},
      {"kelo_formats", {"kelo_base", "kelo_rom"}},
      {"kelo_audio_data", {"kelo_base"}},
      {"kelo_audio", {"kelo_base", "kelo_sys", "kelo_audio_data"}},
      {"kelo_gfx", {"kelo_base", "kelo_formats"}},
      {"kelo_platform", {"kelo_base", "kelo_sys", "kelo_rom"}},
      {"kelo_game", {"kelo_base", "kelo_sys", "kelo_platform", "kelo_build"}},
      {"kelo_cbuild", {"kelo_base", "kelo_sys", "kelo_rom"}},
  };
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_0-9]+)/)");
  int checked = 0;
  for (const Line& l : source_lines()) {
    std::smatch m;
    const auto rule = below.find(component(l.file));
    if (rule == below.end() || !std::regex_search(l.text, m, include)) continue;
    ++checked;
    const std::string target = m[1];
    EXPECT_TRUE(target == rule->first || rule->second.count(target)) << where(l);
  }
  EXPECT_GT(checked, 100);
}

// The floors of src/zephlyn, bottom to top. A folder, or a file directly in src/zephlyn by its name
// without extension, belongs to one floor.
const std::vector<std::vector<std::string>> ZEPHLYN_FLOORS = {
    {"env", "link", "high_heap_alloc", "global_new"},  // the variable table, what crosses threads
    {"opts", "audio", "packs", "pad_sprites", "pad_art", "save_transfer", "message_box"},
    {"sys", "lib", "native_crash"},  // the process shell
    {"settings", "unlock"},
    {"input"},
    {"ble", "hle"},  // Bluetooth pads and the game host
    {"window"},      // SDL, GL set-up, keys, the painter, the passes
    {"toast", "perf", "hud_edit", "firstrun"},
    {"menu"},
    {"app"},  // start-up and the App that wires it all
    {"main"},
};

std::optional<size_t> zephlyn_floor(const std::string& unit) {
  for (size_t i = 0; i < ZEPHLYN_FLOORS.size(); ++i)
    for (const std::string& name : ZEPHLYN_FLOORS[i])
      if (name == unit) return i;
  return std::nullopt;
}

// "hle/hooks.cpp" -> "hle", "toast.h" -> "toast".
std::string zephlyn_unit(const std::string& path) {
  const std::string first = path.substr(0, path.find('/'));
  return first.substr(0, first.find('.'));
}

// What one line of a src/zephlyn file breaks: an include of a folder above the file's floor, or a
// namespace of such a folder opened. Empty when the line keeps the order.
std::string floor_fault(const std::string& file, const std::string& text) {
  static const std::regex include(R"re(^\s*#\s*include\s*"zephlyn/([^"]+)")re");
  static const std::regex opens(R"(^\s*namespace\s+zephlyn::([a-z_0-9]+))");
  const std::string unit = zephlyn_unit(file);
  const std::optional<size_t> own = zephlyn_floor(unit);
  if (!own) return "no floor for " + unit;
  std::smatch m;
  if (std::regex_search(text, m, include)) {
    const std::string target = zephlyn_unit(m[1]);
    if (target == "controller_svg") return {};  // the generated drawing
    const std::optional<size_t> floor = zephlyn_floor(target);
    if (!floor) return "includes " + target + ", which has no floor";
    if (*floor > *own) return unit + " includes " + target + " above it";
  } else if (std::regex_search(text, m, opens)) {
    const std::optional<size_t> floor = zephlyn_floor(m[1]);
    if (floor && *floor > *own) return unit + " opens the namespace of " + std::string(m[1]) + " above it";
  }
  return {};
}

TEST(SourceRules, ApplicationFoldersKeepTheirFloors) {
  int checked = 0;
  for (const Line& l : source_lines()) {
    if (!under(l, "zephlyn/")) continue;
    ++checked;
    const std::string fault = floor_fault(l.file.substr(std::string("zephlyn/").size()), l.text);
    EXPECT_EQ(fault, "") << where(l);
  }
  EXPECT_GT(checked, 10000);
}

TEST(SourceRules, TheFloorRuleSeesWhatBreaksIt) {
  struct Case {
    std::string file, text, fault;
  };
  const std::vector<Case> cases = {
      {"hle/thread.h", "#include \"zephlyn/link/events.h\"", ""},
      {"settings/values.cpp", "#include \"zephlyn/settings/keys.h\"", ""},
      {"sys/sys.cpp", "#include \"zephlyn/lib.h\"", ""},
      {"hle/thread.h", "#include \"zephlyn/window/events.h\"", "hle includes window above it"},
      {"settings/values.cpp", "  #  include \"zephlyn/hud_edit/hud_edit.h\"", "settings includes hud_edit above it"},
      {"toast.cpp", "#include \"zephlyn/app/app.h\"", "toast includes app above it"},
      {"env.cpp", "#include \"zephlyn/opts.h\"", "env includes opts above it"},
      {"input/capture.h", "#include \"zephlyn/nowhere/x.h\"", "includes nowhere, which has no floor"},
      {"settings/sort.h", "namespace zephlyn::input {", "settings opens the namespace of input above it"},
      {"hle/hle.h", "namespace zephlyn::window {", "hle opens the namespace of window above it"},
      {"window/gfx.h", "namespace zephlyn::opts {", ""},
      {"menu/pass.cpp", "namespace zephlyn::menu {", ""},
      {"newfolder/a.cpp", "int x;", "no floor for newfolder"},
      {"hle/hle.cpp", "// #include \"zephlyn/app/app.h\" is not an include", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(floor_fault(c.file, c.text), c.fault) << c.file << ": " << c.text;
}

TEST(SourceRules, EnvironmentOsAndGlCallsStayInTheirLayers) {
  const std::regex getenv(R"(\b(secure_)?getenv\s*\()");
  const std::regex os_header(R"(#\s*include\s*<(sys/stat|sys/mman|dlfcn|unistd|spawn|signal|pthread)\.h>)");
  const std::regex gl_call(R"(\b(gl[A-Z][A-Za-z0-9]*|epoxy_[a-z_]+)\s*\()");
  for (const Line& l : source_lines()) {
    if (l.file != "kelo_sys/env.cpp" && l.file != "zephlyn/env.cpp") {
      EXPECT_FALSE(std::regex_search(l.text, getenv)) << where(l);
    }
    if (!under(l, "kelo_sys/")) {
      EXPECT_FALSE(std::regex_search(l.text, os_header)) << where(l);
    }
    if (!under(l, "kelo_gfx/gl/")) {
      EXPECT_FALSE(std::regex_search(l.text, gl_call)) << where(l);
    }
  }
}

// The tests, fuzz targets, benchmarks and tools make their scratch files in the temporary folder that
// the environment names (TMPDIR): through std::filesystem::temp_directory_path, testing::TempDir, mktemp
// or a helper over them. A name of the project's own at a fixed place in /tmp, or a mktemp template
// there, ignores it. (Other texts under /tmp are a test's data.)
TEST(SourceRules, ScratchFilesGoInTheTemporaryFolderTheEnvironmentNames) {
  const std::regex fixed(R"(/tmp/(kelo|zephlyn)[_-]|/tmp/[^\s"']*XXXXXX)");
  int files = 0;
  for (const char* root : {"tests", "fuzz", "bench", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KELO_SOURCE_DIR) / root)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path());
      int n = 0;
      for (std::string text; std::getline(in, text);) {
        ++n;
        EXPECT_FALSE(std::regex_search(text, fixed))
            << fs::relative(entry.path(), KELO_SOURCE_DIR).string() << ":" << n << ": " << text;
      }
    }
  }
  EXPECT_GT(files, 200);
}

}  // namespace
