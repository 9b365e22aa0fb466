// The TOML library's implementation, compiled here with its charconv float path, so that floats
// are written in their shortest round-trip form (0.85, not 0.84999999999999998).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
