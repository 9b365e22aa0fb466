// The layering of src/: each library includes only the components below it; the environment is read
// only through kelo_sys::env and zephlyn::env, OS calls sit in kelo_sys and GL calls in the renderer's
// gl/ layer. Each check names the file and line that breaks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
      {"kelo_cbuild", {"kelo_base", "kelo_sys"}},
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

}  // namespace
