/*
 * Builds error chains and joins them into one line; context puts each new text at the front, so
 * the innermost cause stays last.
 */
#include "kelo_rom/error.h"

#include <cstring>

namespace kelo_rom {

std::string Error::text() const {
  std::string out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i) out += ": ";
    out += chain[i];
  }
  return out;
}

// For temporaries: it returns a reference to the same object, which the caller must move from
// before the temporary ends.
Error&& Error::context(std::string text) && {
  chain.insert(chain.begin(), std::move(text));
  return std::move(*this);
}

Error& Error::context(std::string text) & {
  chain.insert(chain.begin(), std::move(text));
  return *this;
}

Error io_error(std::string what, int errnum) { return Error{{std::move(what), std::strerror(errnum)}, true, errnum}; }

Error io_error(std::string what, int errnum, std::string cause) {
  return Error{{std::move(what), std::move(cause)}, true, errnum};
}

Error io_error(std::string what, std::string cause) { return Error{{std::move(what), std::move(cause)}, true}; }

}  // namespace kelo_rom
