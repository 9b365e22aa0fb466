// Small files of the dialog tests: a stand-in program written as a shell script, and a file read whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zephlyn_test {

// A runnable shell script at p with body after its "#!/bin/sh" line.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// The whole of the file at p; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace zephlyn_test
