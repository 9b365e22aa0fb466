// read_rom, check_rom and the header diagnosis on arbitrary files.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kelo_rom/header.h"
#include "kelo_rom/rom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)kelo_rom::header::parse(bytes);
  (void)kelo_rom::check_rom(bytes);

  // The input as a file in the temporary folder, there only while it is read.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("kelo_fuzz_rom_" + std::to_string(getpid()) + ".z64")).string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto r = kelo_rom::read_rom(path);
    std::remove(path.c_str());
    if (!r && r.error().chain.empty()) __builtin_trap();  // every error names its cause
  }
  return 0;
}
