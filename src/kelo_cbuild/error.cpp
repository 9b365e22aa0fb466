/*
 * Turns the failures of the build and of the source download into the texts shown to the user. The
 * helpers that make file errors store the code and the raw path beside the text, so that callers
 * can tell the cause without parsing words. The two display methods add the wording of each kind
 * when the text is asked for; a compiler's output is kept whole in the error and shortened at that
 * point.
 */
#include "kelo_cbuild/error.h"

#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

namespace kelo_cbuild {

std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

namespace build {

namespace {

// The end of s without its trailing Unicode white space (ill-formed bytes count as text).
size_t end_without_white_space(std::string_view s) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = kelo::utf8_decode(s, i, cp);
    if (n == 0) {
      end = i + 1;
      i += 1;
      continue;
    }
    if (!kelo::is_white_space(cp)) end = i + n;
    i += n;
  }
  return end;
}

}  // namespace

// The lines are views into output and are copied once joined. Blank lines before or between others
// are kept and count towards the 30; an output of 42 lines shows 30 and then "... (12 more
// lines)".
std::string shorten_output(std::string_view output) {
  constexpr size_t SHOWN_LINES = 30;
  std::string_view rest = output.substr(0, end_without_white_space(output));
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no line break after it, so there is nothing left to remove.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  for (size_t i = 0; i < lines.size() && i < SHOWN_LINES; i++) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (lines.size() > SHOWN_LINES) out += fmt::format("\n... ({} more lines)", lines.size() - SHOWN_LINES);
  return out;
}

std::string BuildError::display() const {
  switch (kind) {
    case Kind::Compile: return fmt::format("compiling {} failed:\n{}", file, shorten_output(text));
    case Kind::Link: return fmt::format("linking the game module failed: {}", text);
    case Kind::Patches: return fmt::format("the game patches don't apply: {}", text);
    case Kind::Kit: return fmt::format("the embedded build kit is unusable: {}", text);
    case Kind::Toolchain:
    case Kind::Tool:
    case Kind::Io: return text;
  }
  // Reached just for a value outside the enumeration; each listed kind returns above.
  return text;
}

BuildError io_error(const std::filesystem::path& path, const std::error_code& ec) {
  BuildError e = BuildError::io(fmt::format("{}: {}", kelo::printable(path), os_error_text(ec)));
  // The path is escaped in the text but stored raw in `at`, so it can still be used as a path.
  e.code = ec.value();
  e.at = path.native();
  return e;
}

BuildError ops_text_error(std::string_view message) { return BuildError::kit(fmt::format("ops.txt: {}", message)); }

void eprint_line(std::string_view text) {
  // The line break is joined on first so that the whole line goes out in one write.
  const std::string line = fmt::format("{}\n", text);
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace build

namespace fetch {

FetchError FetchError::io(std::string t, const std::filesystem::path& at, const std::error_code& ec) {
  FetchError e = io(std::move(t));
  e.code = ec.value();
  e.at = at.native();
  return e;
}

FetchError FetchError::unreadable(std::string path, std::string_view reason) {
  // The text has to be made before path is moved into the error below, or the message would lose
  // the name.
  FetchError e = io(fmt::format("reading {}: {}", kelo::printable(path), reason));
  e.path = std::move(path);
  return e;
}

std::string FetchError::display() const {
  switch (kind) {
    case Kind::Download: return fmt::format("could not download the decomp source: {}", text);
    case Kind::Status: return fmt::format("GitHub refused the decomp download (HTTP {})", status);
    case Kind::Mismatch:
      // The digest found comes before the expected one here, the reverse of the order in which
      // mismatch() takes them.
      return fmt::format("the source doesn't match the expected version: {} (sha256 {}, manifest {})",
                         kelo::printable(path), actual, expected);
    case Kind::Archive: return fmt::format("bad decomp archive: {}", text);
    case Kind::Io: return text;
  }
  return text;
}

}  // namespace fetch
}  // namespace kelo_cbuild
