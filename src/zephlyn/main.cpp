#include "kelo_base/panic.h"

int main() {
  kelo::install_terminate_handler();
  return 0;
}
