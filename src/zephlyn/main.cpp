/*
 * Runs the application with the first argument, if any, once the terminate handler is installed.
 */
#include "kelo_base/panic.h"
#include "zephlyn/app/startup.h"

#include <optional>
#include <string>

int main(int argc, char** argv) {
  kelo::install_terminate_handler();
  std::optional<std::string> arg;
  if (argc > 1) arg = std::string(argv[1]);
  zephlyn::app::main(arg);
  return 0;
}
