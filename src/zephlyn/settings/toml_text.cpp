// The guarded TOML parse and the in-place editor of a document's text.
#include "zephlyn/settings/toml_text.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zephlyn/settings/internal.h"

namespace zephlyn::settings {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_multiline_quote(std::string_view s, std::size_t at) {
  return at + 2 < s.size() && s[at + 1] == s[at] && s[at + 2] == s[at];
}

// The end of the string that starts with the quote at `at`, or NPOS when it is not closed. Basic
// strings ('"') have escapes, literal ones ('\'') none; a multi-line string ends after its three
// closing quotes and the up to two quotes more that belong to its text.
std::size_t skip_string(std::string_view s, std::size_t at) {
  const char q = s[at];
  const bool escapes = q == '"';
  if (is_multiline_quote(s, at)) {
    for (std::size_t i = at + 3; i < s.size(); ++i) {
      if (escapes && s[i] == '\\') {
        ++i;
      } else if (is_multiline_quote(s, i)) {
        std::size_t end = i + 3;
        for (int extra = 0; extra < 2 && end < s.size() && s[end] == q; ++extra) ++end;
        return end;
      }
    }
    return NPOS;
  }
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\n') return NPOS;
    if (escapes && s[i] == '\\') ++i;
    else if (s[i] == q) return i + 1;
  }
  return NPOS;
}

// Where a key of more than MAX_KEY_PARTS parts starts, if the text has one. A key is a run of bare
// parts, one-line quoted parts, dots and blanks; no other token of a document has that many dots in
// such a run (a number has at most one), so a run that does is a key, or an error the parser would
// refuse anyway. Comments and multi-line strings end a run and are skipped whole.
std::optional<std::size_t> long_key(std::string_view s) {
  std::optional<std::size_t> run;
  std::size_t dots = 0;
  auto extend = [&](std::size_t at) {
    if (!run) {
      run = at;
      dots = 0;
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const bool multiline = is_multiline_quote(s, i);
      const std::size_t end = skip_string(s, i);
      if (end == NPOS) return std::nullopt;  // the parser reports the open string
      if (multiline) run.reset();
      else extend(i);
      i = end;
    } else if (is_bare(c)) {
      extend(i++);
    } else if (c == '.') {
      extend(i++);
      if (++dots >= MAX_KEY_PARTS) return run;
    } else if (is_blank(c)) {
      ++i;
    } else if (c == '#') {
      run.reset();
      i = s.find('\n', i);
    } else {
      run.reset();
      ++i;
    }
  }
  return std::nullopt;
}

// The parser's position (line and column from 1, columns counted in code points, a leading byte
// order mark not counted) of a byte offset.
toml::source_position position_of(std::string_view s, std::size_t at) {
  const std::size_t bom = s.starts_with(BOM) ? BOM.size() : 0;
  std::size_t line = 1, start = bom;
  for (std::size_t i = bom; i < at; ++i) {
    if (s[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = start; i < at; ++i) column += is_continuation(s[i]) ? 0 : 1;
  return {static_cast<toml::source_index>(line), static_cast<toml::source_index>(column)};
}

// Byte offsets in the text of the positions the parser gave its nodes.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text), bom_(text.starts_with(BOM) ? BOM.size() : 0) {
    starts_.push_back(bom_);
    for (std::size_t i = bom_; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }

  // The offset of a position; the end of the text for one outside it.
  std::size_t offset(const toml::source_position& p) const {
    if (p.line == 0 || p.line > starts_.size()) return text_.size();
    std::size_t at = starts_[p.line - 1];
    for (toml::source_index col = 1; col < p.column && at < text_.size(); ++col) {
      ++at;
      while (at < text_.size() && is_continuation(text_[at])) ++at;
    }
    return at;
  }
  // The start of the line that holds `at`.
  std::size_t line_start(std::size_t at) const {
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
    return next == starts_.begin() ? 0 : *(next - 1);
  }
  // The start of the line after the one that holds `at` (the end of the text on the last line).
  std::size_t line_after(std::size_t at) const {
    const std::size_t nl = text_.find('\n', at);
    return nl == NPOS ? text_.size() : nl + 1;
  }
  // The blanks that begin the line holding `at`.
  std::string_view indent(std::size_t at) const {
    const std::size_t start = line_start(at);
    std::size_t end = start;
    while (end < text_.size() && is_blank(text_[end])) ++end;
    return text_.substr(start, end - start);
  }

 private:
  std::string_view text_;
  std::size_t bom_;
  std::vector<std::size_t> starts_;
};

// How a table of the old document is written in its text.
enum class Form {
  Root,
  Header,    // under a [header] of its own (tables of an array of tables too)
  Implicit,  // made by the headers of its sub-tables ([a.b] makes a)
  Dotted,    // made by dotted keys (a.b = 1 makes a)
  Inline,    // a value: { ... }
};

// An array written as [[name]] sections.
bool table_array(const toml::node& n) {
  const toml::array* a = n.as_array();
  if (!a || a->empty() || !a->is_array_of_tables()) return false;
  return !a->front().as_table()->is_inline();
}

bool section_table(const toml::node& n) {
  const toml::table* t = n.as_table();
  return t && !t->is_inline();
}

// A value as it is written after "key = ": tables inline.
toml::table with_key(std::string_view key, const toml::node& value) {
  toml::table w;
  if (const toml::table* t = value.as_table()) {
    toml::table copy = *t;
    copy.is_inline(true);
    w.insert(key, std::move(copy));
  } else {
    value.visit([&](const auto& v) { w.insert(key, v); });
  }
  return w;
}

std::string format(const toml::table& t) {
  std::ostringstream out;
  out << toml::toml_formatter(t, TOML_FORMAT);
  return std::move(out).str();
}

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) out += (out.empty() ? "" : ".") + p;
  return out.empty() ? "the top level" : out;
}

class Editor {
 public:
  Editor(std::string_view text, std::span<const KeyForms> forms) : text_(text), pos_(text), forms_(forms) {
    const std::size_t nl = text.find('\n');
    if (nl != NPOS && nl > 0 && text[nl - 1] == '\r') eol_ = "\r\n";
  }

  kelo::Status table(const toml::table& old, const toml::table& now, Form form, std::size_t depth) {
    std::vector<std::string_view> switched;  // keys added in the place of their other form
    for (auto&& [k, ov] : old) {
      const toml::node* nv = now.get(k.str());
      if (!nv && (form == Form::Header || form == Form::Root)) {
        if (std::optional<std::string_view> to = other_form(k.str(), ov, old, now)) {
          if (switch_form(k, ov, *to, *now.get(*to))) {
            switched.push_back(*to);
            continue;
          }
        }
      }
      if (!nv) remove(k, ov, depth + 1);
      else if (!same_value(ov, *nv)) {
        path_.emplace_back(k.str());
        kelo::Status s = change(ov, *nv, depth + 1);
        path_.pop_back();
        if (!s) return s;
      }
    }
    for (auto&& [k, nv] : now) {
      if (old.contains(k.str()) || std::find(switched.begin(), switched.end(), k.str()) != switched.end()) continue;
      if (kelo::Status s = add(old, form, depth, k.str(), nv); !s) return s;
    }
    return {};
  }

  kelo::Result<std::string> text() {
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::string out;
    std::size_t done = 0;
    bool deleting = false;
    for (const Edit& e : edits_) {
      if (e.begin < done) {
        // Only removals may overlap (a table's lines and its keys' lines).
        if (!deleting || !e.text.empty()) return kelo::unexpected("two changes meet in the same place");
        done = std::max(done, e.end);
        continue;
      }
      out.append(text_.substr(done, e.begin - done));
      if (e.begin == text_.size() && !out.empty() && out.back() != '\n' && !e.text.empty()) out += eol_;
      out += e.text;
      done = e.end;
      deleting = e.text.empty();
    }
    out.append(text_.substr(done));
    if (!appended_.empty()) {
      if (!out.empty() && out.back() != '\n') out += eol_;
      if (!out.empty() && !out.ends_with("\n\n") && !out.ends_with("\n\r\n")) out += eol_;
      out += lines(format(appended_)) + eol_;
    }
    return out;
  }

 private:
  struct Edit {
    std::size_t begin, end;
    std::string text;
  };
  struct KeyLine {
    std::size_t key, value_end;
  };

  std::size_t at(const toml::source_position& p) const { return pos_.offset(p); }

  // The text with the file's line ending.
  std::string lines(std::string_view s) const {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += eol_;
      else out += c;
    }
    return out;
  }

  Form form_of(const toml::table& t, std::size_t depth) const {
    if (t.is_inline()) return Form::Inline;
    const std::size_t begin = at(t.source().begin);
    if (begin >= text_.size() || text_[begin] != '[') return Form::Dotted;
    return header_parts(begin) == depth ? Form::Header : Form::Implicit;
  }

  // The number of parts of the key in the [header] or [[header]] at `begin`.
  std::size_t header_parts(std::size_t begin) const {
    std::size_t i = begin + 1;
    if (i < text_.size() && text_[i] == '[') ++i;
    std::size_t parts = 0;
    for (;;) {
      while (i < text_.size() && is_blank(text_[i])) ++i;
      if (i >= text_.size()) return parts;
      if (text_[i] == '"' || text_[i] == '\'') {
        i = skip_string(text_, i);
        if (i == NPOS) return parts;
      } else {
        while (i < text_.size() && is_bare(text_[i])) ++i;
      }
      ++parts;
      while (i < text_.size() && is_blank(text_[i])) ++i;
      if (i >= text_.size() || text_[i] != '.') return parts;
      ++i;
    }
  }

  // The last key-value line of a table's own section: its values and those of its dotted tables.
  std::optional<KeyLine> last_key(const toml::table& t, std::size_t depth) const {
    std::optional<KeyLine> last;
    for (auto&& [k, v] : t) {
      std::optional<KeyLine> here;
      if (const toml::table* sub = v.as_table(); sub && !sub->is_inline()) {
        if (form_of(*sub, depth + 1) == Form::Dotted) here = last_key(*sub, depth + 1);
      } else if (!table_array(v)) {
        here = KeyLine{at(k.source().begin), at(v.source().end)};
      }
      if (here && (!last || here->value_end > last->value_end)) last = here;
    }
    return last;
  }

  // Where the first [header] of the document is.
  std::optional<std::size_t> first_header(const toml::table& t, std::size_t depth) const {
    std::optional<std::size_t> first;
    auto consider = [&](const toml::table& sub) {
      const std::size_t begin = at(sub.source().begin);
      if (begin < text_.size() && text_[begin] == '[' && (!first || begin < *first)) first = begin;
      if (auto inner = first_header(sub, depth + 1); inner && (!first || *inner < *first)) first = inner;
    };
    for (auto&& [k, v] : t) {
      if (section_table(v)) consider(*v.as_table());
      else if (table_array(v))
        for (const toml::node& e : *v.as_array()) consider(*e.as_table());
    }
    return first;
  }

  void erase(std::size_t begin, std::size_t end) { edits_.push_back({begin, end, {}}); }

  // The other form of the removed plain key `key` of the table at path_, when the edit adds it
  // (it is in `now` and not in `old`).
  std::optional<std::string_view> other_form(std::string_view key, const toml::node& value, const toml::table& old,
                                             const toml::table& now) const {
    if (section_table(value) || table_array(value)) return std::nullopt;
    const std::string table = path_.empty() ? std::string() : joined(path_);
    for (const KeyForms& f : forms_) {
      if (f.table != table) continue;
      const std::string_view other = key == f.one ? f.other : key == f.other ? f.one : std::string_view();
      if (other.empty() || old.contains(other) || !now.contains(other)) continue;
      const toml::node* added = now.get(other);
      if (section_table(*added) || table_array(*added)) continue;
      return other;
    }
    return std::nullopt;
  }

  // Writes "to = value" over the "key = value" of the removed key, leaving the rest of its line;
  // false when the new pair has no one-line form.
  bool switch_form(const toml::key& key, const toml::node& old_value, std::string_view to, const toml::node& nv) {
    std::string text = format(with_key(to, nv));
    if (text.ends_with('\n')) text.pop_back();
    if (text.find('\n') != std::string::npos) return false;
    edits_.push_back({at(key.source().begin), at(old_value.source().end), text});
    return true;
  }

  void remove(const toml::key& k, const toml::node& v, std::size_t depth) {
    if (section_table(v)) {
      remove_table(*v.as_table(), depth);
    } else if (table_array(v)) {
      for (const toml::node& e : *v.as_array()) remove_table(*e.as_table(), depth);
    } else {
      const std::size_t start = pos_.line_start(at(k.source().begin));
      erase(start, pos_.line_after(at(v.source().end)));
    }
  }

  // A table's header and the lines up to its last key, then its keys and sub-tables wherever they are.
  void remove_table(const toml::table& t, std::size_t depth) {
    if (form_of(t, depth) == Form::Header) {
      std::size_t end = at(t.source().end);
      if (auto last = last_key(t, depth)) end = std::max(end, last->value_end);
      erase(pos_.line_start(at(t.source().begin)), pos_.line_after(end));
    }
    for (auto&& [k, v] : t) remove(k, v, depth + 1);
  }

  kelo::Status change(const toml::node& ov, const toml::node& nv, std::size_t depth) {
    if (section_table(ov)) {
      if (!nv.is_table()) return kelo::unexpected(fmt::format("{} changes from a table to a value", joined(path_)));
      return table(*ov.as_table(), *nv.as_table(), form_of(*ov.as_table(), depth), depth);
    }
    if (table_array(ov) || table_array(nv))
      return kelo::unexpected(fmt::format("the array of tables {} changes", joined(path_)));
    std::string text = format(with_key("v", nv));
    if (!text.starts_with("v = ")) return kelo::unexpected(fmt::format("{} has no one-line form", joined(path_)));
    edits_.push_back({at(ov.source().begin), at(ov.source().end), lines(std::string_view(text).substr(4))});
    return {};
  }

  kelo::Status add(const toml::table& old, Form form, std::size_t depth, std::string_view key, const toml::node& nv) {
    std::vector<std::string> path = path_;
    path.emplace_back(key);
    if (table_array(nv)) return kelo::unexpected(fmt::format("an array of tables {} is added", joined(path)));
    if (form == Form::Dotted)
      return kelo::unexpected(fmt::format("{} is added to {}, which is made of dotted keys", key, joined(path_)));
    if (section_table(nv) || form == Form::Implicit) {
      append(path, nv);
      return {};
    }
    std::size_t where;
    std::string_view indent;
    if (auto last = last_key(old, depth)) {
      where = pos_.line_after(last->value_end);
      indent = pos_.indent(last->key);
    } else if (form == Form::Header) {
      where = pos_.line_after(at(old.source().end));
    } else {
      const std::optional<std::size_t> header = first_header(old, depth);
      where = header ? pos_.line_start(*header) : text_.size();
    }
    edits_.push_back({where, where, std::string(indent) + lines(format(with_key(key, nv))) + eol_});
    return {};
  }

  // A new table, or a new key of a table without a header of its own, under a header at the end.
  void append(const std::vector<std::string>& path, const toml::node& nv) {
    toml::table* t = &appended_;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      auto [it, added] = t->emplace<toml::table>(path[i]);
      t = it->second.as_table();
    }
    nv.visit([&](const auto& v) { t->insert_or_assign(path.back(), v); });
  }

  std::string_view text_;
  Positions pos_;
  std::string eol_ = "\n";
  std::span<const KeyForms> forms_;
  std::vector<std::string> path_;
  std::vector<Edit> edits_;
  toml::table appended_;
};

}  // namespace

toml::table parse_toml(std::string_view text) {
  if (std::optional<std::size_t> key = long_key(text)) {
    // The error keeps a copy of the text.
    const std::string what = fmt::format("a key or table name has more than {} dotted parts", MAX_KEY_PARTS);
    throw toml::parse_error(what.c_str(), position_of(text, *key));
  }
  return toml::parse(text);
}

kelo::Result<std::string> edit_in_place(std::string_view text, const toml::table& old, const toml::table& doc,
                                        std::span<const KeyForms> forms) {
  Editor editor(text, forms);
  if (kelo::Status s = editor.table(old, doc, Form::Root, 0); !s) return kelo::unexpected(s.error());
  return editor.text();
}

}  // namespace zephlyn::settings
