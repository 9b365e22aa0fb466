/*
 * Binds the game module's imports for the tests. A name goes to the host table first, then to the
 * names parsed from the kit's header, which get a shared panicking trap; an unknown name yields
 * null.
 */
#include "test_lookup.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"

namespace kelo_test {

namespace {

int g_calls = 0;

void console_os_trap() { kelo::panic("test: a console-OS entry without a host function was called"); }

}  // namespace

std::vector<std::string> kit_import_names() {
  std::ifstream in(KELO_KIT_DIR "/dylib/kelo_dll_imports.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::vector<std::string> names;
  // Matches only lines that are wholly X(name) or C(name); multiline lets the anchors work at each
  // line, so macro definitions are passed over.
  static const std::regex entry(R"(^[XC]\(([A-Za-z0-9_]+)\)$)", std::regex::multiline);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), entry); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

void* test_lookup(const char* name) {
  ++g_calls;
  if (void* f = kelo_game::dylib::host_lookup(name)) return f;
  static const std::vector<std::string> kit = kit_import_names();
  for (const std::string& n : kit) {
    if (n == name) return reinterpret_cast<void*>(&console_os_trap);
  }
  return nullptr;
}

int lookup_calls() { return g_calls; }

}  // namespace kelo_test
