// The text of a TOML document: the guarded parse that every reader of kelo.toml uses, and the editor
// that writes a changed document over the text it was read from.
//
// The editor changes only what differs between the document as read and as it is now, and leaves
// every other byte alone (comments, blank lines, spacing, key order, quoting and number forms):
//   - a changed value gets its new text in the place of the old one (an inline table or an array is
//     written whole);
//   - a new key goes after the last key of its table's section, with that key's indentation;
//   - a new table, and a new key of a table that has no header of its own (one made by the headers of
//     its sub-tables), go at the end of the file under a header of their own;
//   - a removed key loses its line or lines (its trailing comment with it), a removed table its header
//     and the lines up to its last key (comments after that key stay with what follows);
//   - a key that the edit writes in its other form (one of a pair of keys that hold one setting, the
//     one removed and the other added in the same table under a header) takes the removed key's place
//     in its line, so that the line's indentation and trailing comment stay.
// New text has the form the serialiser gives it and the file's line ending (CRLF or LF). A document the
// editor cannot follow in place (a key to be added to a table made by dotted keys, an array of tables
// that changes) is refused with the reason, and the caller writes the whole document instead.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kelo_base/expected.h"

namespace zephlyn::settings {

// The most parts a dotted key or a table name may have. The program's own have at most three; each
// part is one table deeper, and the TOML reader walks them by recursion, so some tens of thousands of
// them overflow the stack.
inline constexpr std::size_t MAX_KEY_PARTS = 64;

// Parses a whole document (toml::parse). A key or table name of more than MAX_KEY_PARTS dotted parts is
// refused before the parser sees the text, with a toml::parse_error at the key's position.
toml::table parse_toml(std::string_view text);

// The options the settings file is serialised with, for the whole file and for the editor's new text.
inline constexpr toml::format_flags TOML_FORMAT = toml::format_flags::allow_unicode_strings;

// Two keys of one table that hold the same setting in two forms (as `path` and `path_bytes` of [rom]):
// `table` is the table's full name ("rom", "input.keyboard").
struct KeyForms {
  std::string_view table;
  std::string_view one, other;
};

// The text of `doc` written over `text`, whose parse (with its source positions) is `old`; or why the
// document cannot be edited in place. `old` must be the parser's own table: a copy of a TOML node has
// no source positions. `forms` are the pairs of keys whose switch from one to the other is made in
// the removed key's line. The result is not checked here: the caller parses it again.
kelo::Result<std::string> edit_in_place(std::string_view text, const toml::table& old, const toml::table& doc,
                                        std::span<const KeyForms> forms = {});

}  // namespace zephlyn::settings
