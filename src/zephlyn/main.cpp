#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"

#include <cstdio>
#include <string>

int main() {
  kelo::install_terminate_handler();
  std::string line = kelo_game::memmap::init();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}
