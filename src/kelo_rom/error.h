// kelo_rom::Error: the failure of a ROM operation as a chain of texts, outermost context first.
//
// "reading ROM rom/x.z64: No such file or directory" is the chain {"reading ROM rom/x.z64",
// "No such file or directory"}. `io` tells whether the innermost cause is an input/output error of
// the system (a file, archive or member that could not be opened or read) rather than a verdict
// about the bytes: the ROM screen words the two cases differently.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "kelo_base/expected.h"

namespace kelo_rom {

struct Error {
  std::vector<std::string> chain;  // outermost first; never empty
  bool io = false;
  int code = 0;  // the system's error number of an input/output failure; 0 when there is none or it is unknown

  // The whole chain joined with ": ".
  std::string text() const;
  // The outermost text alone.
  const std::string& outer() const { return chain.front(); }
  // The innermost cause.
  const std::string& cause() const { return chain.back(); }

  // Wraps the error in one more context (it becomes the outermost text).
  Error&& context(std::string text) &&;
  Error& context(std::string text) &;
};

inline Error error(std::string text) { return Error{{std::move(text)}, false}; }
// An input/output failure: `what` over the system's own description of errno.
Error io_error(std::string what, int errnum);
// An input/output failure of the system (errnum) whose cause text is given (the file layer's own words).
Error io_error(std::string what, int errnum, std::string cause);
// An input/output failure whose cause text comes from a library (the zip reader).
Error io_error(std::string what, std::string cause);

template <class T>
using Result = kelo::Expected<T, Error>;
using Status = kelo::Expected<void, Error>;

inline kelo::Unexpected<Error> fail(std::string text) { return kelo::unexpected(error(std::move(text))); }
inline kelo::Unexpected<Error> fail(Error e) { return kelo::unexpected(std::move(e)); }

}  // namespace kelo_rom

template <>
struct fmt::formatter<kelo_rom::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kelo_rom::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
