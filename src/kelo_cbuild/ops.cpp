/*
 * Parses the line-based patch script, applies its sections to source text and checks a script
 * before it is used. parse turns text into sections of ops, apply runs one section over one file's
 * text in memory, and apply_to_tree reads, patches and writes back the files named.
 * check_patch_set builds on parse and adds stricter rules, such as one section per file. All of
 * them cut lines with for_each_line, so counts in the script and lines in the source follow the
 * same rule.
 */
#include "kelo_cbuild/ops.h"

#include "kelo_base/debug_fmt.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/manifest.h"

#include <fmt/format.h>

#include <set>

namespace kelo_cbuild::ops {

namespace {

// Cuts text at LF (a final LF opens no line) and strips every trailing CR of each line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // "a\n\nb" gives "a", "" and "b", and an empty text gives no call. The lines are views into text
  // and last only as long as it does.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
  }
}

// A count of "=n" / "-n": one or more digits, not zero, within 64 bits.
bool parse_count(std::string_view digits, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether v * 10 + d still fits. With v at 1844674407370955161 a
    // digit 5 passes and gives exactly 2^64-1, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // Tested on the value, so "000" is refused as well as "0". out is written only on success.
  if (v == 0) return false;
  out = v;
  return true;
}

}  // namespace

kelo::Result<std::vector<FileOps>> parse(std::string_view text) {
  std::vector<FileOps> sections;
  size_t line_no = 0;
  std::string error;
  for_each_line(text, [&](std::string_view line) {
    line_no++;
    // The callback cannot stop the walk, so once an error is set the remaining lines are passed
    // over and the first fault is the one reported. Past this point the line is not empty, which
    // line.front() below relies on.
    if (!error.empty() || line.empty()) return;
    if (line.starts_with("file ")) {
      std::string_view path = line.substr(5);
      if (path.empty()) {
        error = fmt::format("ops text line {}: empty path", line_no);
        return;
      }
      sections.push_back({std::string(path), {}});
      return;
    }
    // Also protects sections.back() below, which needs at least one section.
    if (sections.empty()) {
      error = fmt::format("ops text line {}: op before any `file <path>` header", line_no);
      return;
    }
    std::vector<Op>& ops = sections.back().ops;
    switch (line.front()) {
      case '+': ops.push_back({Op::Kind::Insert, 0, std::string(line.substr(1))}); return;
      case '=':
      case '-': {
        std::uint64_t n = 0;
        if (!parse_count(line.substr(1), n)) {
          error = fmt::format("ops text line {}: `{}n` needs a positive count", line_no, line.front());
          return;
        }
        ops.push_back({line.front() == '=' ? Op::Kind::Keep : Op::Kind::Drop, n, {}});
        return;
      }
      default: error = fmt::format("ops text line {}: expected `file <path>`, `=n`, `-n` or `+text`", line_no); return;
    }
  });
  if (!error.empty()) return kelo::unexpected(std::move(error));
  return sections;
}

kelo::Result<std::string> apply(std::string_view text, std::span<const Op> ops) {
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // source and out hold views into text and into the ops' strings, so nothing is copied until
  // result is built.
  std::vector<std::string_view> source;
  for_each_line(text, [&](std::string_view line) { source.push_back(line); });

  std::vector<std::string_view> out;
  out.reserve(source.size());
  // The number of source lines already kept or dropped, at most source.size(). Lines a, b, c with
  // the ops =1, -1, +x give a, x, c: the cursor goes to 1, then 2, and c follows as the rest.
  std::uint64_t cursor = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    const Op& op = ops[i];
    if (op.kind == Op::Kind::Insert) {
      // An insert leaves the cursor alone, so it lands before the next source line not yet
      // consumed.
      out.push_back(op.text);
      continue;
    }
    const char* what = op.kind == Op::Kind::Keep ? "keep" : "drop";
    // Has to come before the sum below: a huge count could wrap the sum to a small number that
    // passes the end-of-file test.
    if (op.count > UINT64_MAX - cursor) {
      return kelo::unexpected(fmt::format("op {}: {} {} overflows the line counter", i, what, op.count));
    }
    if (cursor + op.count > source.size()) {
      return kelo::unexpected(fmt::format("op {}: {} {} runs past the end of the file", i, what, op.count));
    }
    if (op.kind == Op::Kind::Keep) out.insert(out.end(), source.begin() + cursor, source.begin() + cursor + op.count);
    cursor += op.count;
  }
  // Lines after the last op are kept, so a section need not count to the end of the file.
  out.insert(out.end(), source.begin() + cursor, source.end());

  size_t size = out.empty() ? eol.size() : 0;
  for (std::string_view line : out) size += line.size() + eol.size();
  std::string result;
  result.reserve(size);
  for (std::string_view line : out) {
    result += line;
    result += eol;
  }
  // With no lines left, the file becomes a single line ending instead of an empty text.
  if (out.empty()) result += eol;
  return result;
}

build::BuildStatus apply_to_tree(const std::filesystem::path& tree, std::span<const FileOps> sections) {
  using build::BuildError;
  for (const FileOps& section : sections) {
    const std::string& p = section.path;
    // Checked before the path is joined to tree, so a refused path is neither read nor written.
    if (!fetch::is_safe_path(p) || !(p.starts_with("src/") || p.starts_with("include/"))) {
      return kelo::unexpected(
          BuildError::patches(fmt::format("ops file {}: not under src/ or include/", kelo::dbg(p))));
    }
    const std::filesystem::path file = tree / p;
    std::error_code ec;
    // Read afresh for each section: if two sections name the same file, the second counts lines in
    // the output of the first.
    std::vector<std::uint8_t> bytes = read_file(file, ec);
    if (ec)
      return kelo::unexpected(BuildError::patches(fmt::format("{}: {}", kelo::printable(file), os_error_text(ec))));
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!kelo::is_utf8(text)) {
      return kelo::unexpected(BuildError::patches(fmt::format("{}: not valid UTF-8 text", kelo::printable(file))));
    }
    // The whole result is built before the write, so an op that does not fit leaves this file as
    // it was.
    auto patched = ops::apply(text, section.ops);
    if (!patched) return kelo::unexpected(BuildError::patches(fmt::format("{}: {}", p, patched.error())));
    ec = write_file(file, *patched);
    if (ec) return kelo::unexpected(build::io_error(file, ec));
  }
  return {};
}

kelo::Result<OpsStats> check_patch_set(std::string_view text) {
  auto sections = parse(text);
  if (!sections) return kelo::unexpected(sections.error());
  // Needs its own test on the raw text, because parse strips CRs at line ends and accepts them.
  if (text.find('\r') != std::string_view::npos) return kelo::unexpected("the patch script has CR line endings");
  OpsStats stats;
  for_each_line(text, [&](std::string_view) { stats.lines++; });
  // Holds views of the paths in sections, which stays unchanged while the set is in use.
  std::set<std::string_view> seen;
  for (const FileOps& s : *sections) {
    if (!fetch::is_safe_path(s.path) || !(s.path.starts_with("src/") || s.path.starts_with("include/"))) {
      return kelo::unexpected(fmt::format("ops file {}: not under src/ or include/", kelo::dbg(s.path)));
    }
    if (!seen.insert(s.path).second) {
      return kelo::unexpected(fmt::format("ops file {}: patched by more than one section", kelo::dbg(s.path)));
    }
    stats.sections++;
    if (s.path.ends_with(".h")) stats.headers++;
    for (const Op& op : s.ops) {
      switch (op.kind) {
        case Op::Kind::Insert: stats.inserts++; break;
        case Op::Kind::Keep: stats.keeps++; break;
        case Op::Kind::Drop: stats.drops++; break;
      }
    }
  }
  return stats;
}

std::string format_stats(const OpsStats& s) {
  return fmt::format("sections {}, lines {}, inserts {}, keeps {}, drops {}, headers {}", s.sections, s.lines,
                     s.inserts, s.keeps, s.drops, s.headers);
}

}  // namespace kelo_cbuild::ops
