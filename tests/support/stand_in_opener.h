// A stand-in for xdg-open, first on PATH: it records the path it was given, waits until released
// when it is held (60 s at most, or until its folder is gone), says on stderr what xdg-open says on a desktop without a
// file manager when it is to fail, and exits with its code.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelo_test {

class StandInOpener {
 public:
  // dir: a scratch folder of the test's own; code: the exit status; held: waits for release().
  StandInOpener(const std::filesystem::path& dir, int code, bool held = false) : dir_(dir) {
    std::filesystem::create_directories(dir / "bin");
    const std::filesystem::path script = dir / "bin" / "xdg-open";
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << (dir / "opened.part").string() << "'\n"
      << "mv '" << (dir / "opened.part").string() << "' '" << record().string() << "'\n";
    if (held)
      s << "n=0; while [ -d '" << dir.string() << "' ] && [ ! -e '" << (dir / "go").string()
        << "' ] && [ $n -lt 6000 ]; do sleep 0.01; n=$((n+1)); done\n";
    if (code != 0) s << "echo \"xdg-open: no method available for opening '$1'\" >&2\n";
    s << "exit " << code << "\n";
    s.close();
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    bin_path_ = (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  ~StandInOpener() { release(); }

  // PATH with the stand-in first (set it in this process, or hand it to a program).
  const std::string& path_variable() const { return bin_path_; }
  void put_on_path() const { ::setenv("PATH", bin_path_.c_str(), 1); }
  // Lets a held opener end.
  void release() const { std::ofstream(dir_ / "go") << "go\n"; }
  // Whether the opener has started, and the path it was given.
  bool started() const { return std::filesystem::exists(record()); }
  std::string given() const {
    std::ifstream f(record());
    std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // What a failing opener wrote on stderr for a path.
  static std::string message(const std::filesystem::path& shown) {
    return "xdg-open: no method available for opening '" + shown.string() + "'\n";
  }

 private:
  std::filesystem::path record() const { return dir_ / "opened.txt"; }
  std::filesystem::path dir_;
  std::string bin_path_;
};

}  // namespace kelo_test
