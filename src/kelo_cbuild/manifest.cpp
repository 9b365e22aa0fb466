/*
 * Parses the source manifest and supplies the two rules that go with it: which relative paths are
 * accepted and how a file's digest is computed. parse goes through the text once, line by line,
 * and tells the kinds of line apart by their prefix; a line with neither prefix has to be a digest
 * and a path. The first bad line ends it with its number, and a missing commit or url is found
 * only after the last line. file_sha256 writes its digest in the same lowercase form that parse
 * demands, so the two can be compared as plain text.
 */
#include "kelo_cbuild/manifest.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

namespace kelo_cbuild::fetch {

namespace {

bool is_hex(char c, bool upper_allowed) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_allowed && c >= 'A' && c <= 'F');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Tests one component per turn. "src/" fails because the part after the last slash is empty,
// "a//b" because of the empty part in the middle, and "a/../b" at its second part; "a..b" passes.
bool is_safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

kelo::Result<Manifest> Manifest::parse(std::string_view text) {
  Manifest m;
  bool have_commit = false;
  bool have_url = false;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Counted before empty lines are skipped, so the number in a message matches what an editor
    // shows.
    line_no++;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    if (line.starts_with("commit ")) {
      if (have_commit) return kelo::unexpected(fmt::format("manifest line {}: duplicate commit", line_no));
      // 47 is the 7 characters of "commit " plus 40 digits. Upper case is accepted here and
      // lowered below, so the stored commit has one spelling.
      bool ok = line.size() == 47;
      for (size_t i = 7; ok && i < line.size(); i++) ok = is_hex(line[i], true);
      if (!ok) return kelo::unexpected(fmt::format("manifest line {}: not a 40-hex commit", line_no));
      m.commit.clear();
      for (char c : line.substr(7)) m.commit += lower(c);
      have_commit = true;
    } else if (line.starts_with("url ")) {
      if (have_url) return kelo::unexpected(fmt::format("manifest line {}: duplicate url", line_no));
      m.url = std::string(line.substr(4));
      have_url = true;
    } else {
      // The first space ends the digest, so later spaces belong to the path. Upper-case digits are
      // refused here, as file_sha256 never produces them and the texts would not match.
      size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        return kelo::unexpected(
            fmt::format("manifest line {}: expected `commit <sha>`, `url <url>` or `<sha256> <path>`", line_no));
      }
      std::string_view digest = line.substr(0, space);
      std::string_view path = line.substr(space + 1);
      bool ok = digest.size() == 64;
      for (size_t i = 0; ok && i < digest.size(); i++) ok = is_hex(digest[i], false);
      if (!ok) return kelo::unexpected(fmt::format("manifest line {}: not a lowercase sha256: {}", line_no, digest));
      if (!is_safe_path(path)) return kelo::unexpected(fmt::format("manifest line {}: unsafe path {}", line_no, path));
      m.files.push_back({std::string(digest), std::string(path)});
    }
  }
  if (!have_commit) return kelo::unexpected("manifest: missing `commit <sha>` line");
  if (!have_url) return kelo::unexpected("manifest: missing `url <url>` line");
  return m;
}

std::string file_sha256(std::string_view bytes) {
  return file_sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string file_sha256(std::span<const std::uint8_t> bytes) {
  // Hashed in pieces between the CR bytes: the same digest as over a copy without them.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  size_t start = 0;
  // i runs one past the last byte so that the final piece is hashed as well. For "a\r\nb" the
  // pieces are "a" at i = 1 and "\nb" at i = 4.
  for (size_t i = 0; i <= bytes.size(); i++) {
    if (i == bytes.size() || bytes[i] == 0x0D) {
      // The piece is empty when CRs follow one another, when one opens or ends the data, or when
      // there is no data at all.
      if (i > start) EVP_DigestUpdate(ctx.get(), bytes.data() + start, i - start);
      start = i + 1;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; i++) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace kelo_cbuild::fetch
