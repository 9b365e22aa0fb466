// A stand-in for xdg-open, first on PATH: each start of it is numbered from 0 in the order they come,
// records the path it was given, waits until released when it is held (60 s at most, or until its
// folder is gone), says on stderr what xdg-open says on a desktop without a file manager when it is
// to fail, and exits with its code: the n-th code given, the last one for every later start.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelo_test {

class StandInOpener {
 public:
  // dir: a scratch folder of the test's own; codes: the exit status of each start; held: each start
  // waits for release().
  StandInOpener(const std::filesystem::path& dir, const std::vector<int>& codes, bool held = false) : dir_(dir) {
    std::filesystem::create_directories(dir / "bin");
    const std::filesystem::path script = dir / "bin" / "xdg-open";
    const std::string d = dir.string();
    std::ofstream s(script);
    // mkdir either makes the folder or finds it there: two starts at once never take the same number.
    s << "#!/bin/sh\nn=0; while ! mkdir '" << d << "/start-'$n 2>/dev/null; do n=$((n+1)); done\n"
      << "printf '%s\\n' \"$1\" > '" << d << "/opened.part'$n\n"
      << "mv '" << d << "/opened.part'$n '" << d << "/opened-'$n.txt\n";
    s << "case $n in\n";
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) s << "  " << i << ") code=" << codes[i] << ";;\n";
    s << "  *) code=" << (codes.empty() ? 0 : codes.back()) << ";;\nesac\n";
    if (held)
      s << "k=0; while [ -d '" << d << "' ] && [ ! -e '" << d << "/go' ] && [ ! -e '" << d
        << "/go-'$n ] && [ $k -lt 6000 ]; do sleep 0.01; k=$((k+1)); done\n";
    s << "[ $code -eq 0 ] || echo \"xdg-open: no method available for opening '$1'\" >&2\n";
    s << "exit $code\n";
    s.close();
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    bin_path_ = (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  StandInOpener(const std::filesystem::path& dir, int code, bool held = false)
      : StandInOpener(dir, std::vector<int>{code}, held) {}
  // Lets every held start end, and puts PATH back as put_on_path() found it.
  ~StandInOpener() {
    release();
    if (!put_on_path_) return;
    if (*put_on_path_) ::setenv("PATH", (*put_on_path_)->c_str(), 1);
    else ::unsetenv("PATH");
  }

  // PATH with the stand-in first (set it in this process until the stand-in's end, or hand it to a
  // program).
  const std::string& path_variable() const { return bin_path_; }
  void put_on_path() {
    if (!put_on_path_) {
      const char* path = std::getenv("PATH");
      put_on_path_.emplace(path ? std::optional<std::string>(path) : std::nullopt);
    }
    ::setenv("PATH", bin_path_.c_str(), 1);
  }
  // Lets every held start end, or only the n-th.
  void release() const { std::ofstream(dir_ / "go") << "go\n"; }
  void release(int n) const { std::ofstream(dir_ / ("go-" + std::to_string(n))) << "go\n"; }
  // Whether the n-th start has come, and the path it was given.
  bool started(int n = 0) const { return std::filesystem::exists(record(n)); }
  std::string given(int n = 0) const {
    std::ifstream f(record(n));
    std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // What a failing opener wrote on stderr for a path.
  static std::string message(const std::filesystem::path& shown) {
    return "xdg-open: no method available for opening '" + shown.string() + "'\n";
  }

 private:
  std::filesystem::path record(int n) const { return dir_ / ("opened-" + std::to_string(n) + ".txt"); }
  std::filesystem::path dir_;
  std::string bin_path_;
  std::optional<std::optional<std::string>> put_on_path_;  // PATH as put_on_path() found it, once called
};

}  // namespace kelo_test
