// The TOML text of kelo.toml: the key-part limit of the guarded parse, and the editor that writes a
// changed document over the text it was read from without touching anything else.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/toml_text.h"

namespace zs = zephlyn::settings;

namespace {

// A hand-kept file: comments, blank lines, odd spacing, tables and keys nobody reads, an inline
// table, an array over several lines, a table made only by its sub-table's header.
const std::string HAND =
    "# Zephlyn settings, kept by hand\n"
    "title = \"mine\"   # a key of the top level\n"
    "\n"
    "[graphics]   # the display\n"
    "msaa   =   8        # anti-aliasing\n"
    "  scale = 1.5\n"
    "widescreen = '21:9'\n"
    "future = { a = 1, b = [ 2, 3 ] }\n"
    "\n"
    "# the pads\n"
    "[input.keyboard]\n"
    "\tA = \"Space\"\n"
    "\tSTART = \"Enter\"  # twice\n"
    "\n"
    "[hud]\n"
    "speed = [\n"
    "  4,   # x\n"
    "  -2,  # y\n"
    "]\n"
    "fuel = [1, 1]\n"
    "# after the hud\n"
    "\n"
    "[[history]]\n"
    "rom = \"a.z64\"\n"
    "\n"
    "[plugins.one]\n"
    "enabled = true\n";

using Change = std::function<void(toml::table&)>;

// Feeds small TOML texts to the text editor and the guarded parser and compares the exact text or
// error that comes back. The editing tests go through edited(), which parses the text, applies a
// change to a copy of the document, asks edit_in_place for the new text and parses that again to
// see that it means the same as the changed document. Comparing the whole text then shows that
// nothing outside the change moved. The changes reach nested tables through table_at, which does
// not check the path, so the tables it names must exist. The last test calls the parser directly
// with overlong keys.
toml::table& table_at(toml::table& doc, std::initializer_list<std::string_view> path) {
  toml::table* t = &doc;
  for (std::string_view p : path) t = t->get(p)->as_table();
  return *t;
}

// The text edited for the change, checked to read back as the changed document.
kelo::Result<std::string> edited(std::string_view text, const Change& change,
                                 std::span<const zs::KeyForms> forms = {}) {
  // Stays as parsed while the change is made on a copy. The editor gets both and works from the
  // difference between them.
  const toml::table old = zs::parse_toml(text);
  toml::table doc = old;
  change(doc);
  auto out = zs::edit_in_place(text, old, doc, forms);
  // A refusal is handed back as it is, and the caller compares its reason.
  if (out) {
    try {
      // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
      EXPECT_TRUE(zs::same_value(zs::parse_toml(*out), doc)) << *out;
    } catch (const toml::parse_error& e) {
      ADD_FAILURE() << "the edited text does not parse (" << zs::parse_error_text(e) << "):\n" << *out;
    }
  }
  return out;
}

// Builds an expected text from a known one. The first match is replaced, so the text to find must
// be specific enough. If it is not found, the test fails and the text comes back unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TomlText, EachChangeLeavesTheRestByteForByte) {
  struct Case {
    const char* name;
    Change change;
    // Most of these are built from HAND by one replacement or an addition at the end, so the rest
    // of the file is part of what is checked.
    std::string want;
  };
  const Case cases[] = {
      {"a value in place, spacing and comment kept",
       [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("msaa", 4); },
       replaced(HAND, "msaa   =   8  ", "msaa   =   4  ")},
      {"an array over several lines is written whole",
       [](toml::table& d) {
         // The new array is printed on one line, and the comments inside the old one go with it.
         table_at(d, {"hud"}).insert_or_assign("speed", toml::array{1, 2});
       },
       replaced(HAND, "[\n  4,   # x\n  -2,  # y\n]", "[ 1, 2 ]")},
      {"an inline table is written whole",
       [](toml::table& d) {
         // Just one key inside the braces changes, but the smallest piece the editor replaces here
         // is the whole inline table.
         table_at(d, {"graphics", "future"}).insert_or_assign("a", 5);
       },
       replaced(HAND, "{ a = 1, b = [ 2, 3 ] }", "{ a = 5, b = [ 2, 3 ] }")},
      {"a removed key loses its line", [](toml::table& d) { table_at(d, {"graphics"}).erase("scale"); },
       replaced(HAND, "  scale = 1.5\n", "")},
      {"a removed key over several lines loses them all, with their comments",
       [](toml::table& d) { table_at(d, {"hud"}).erase("speed"); },
       replaced(HAND, "speed = [\n  4,   # x\n  -2,  # y\n]\n", "")},
      {"a new key after the last key of its table",
       [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("vsync", true); },
       replaced(HAND, "b = [ 2, 3 ] }\n", "b = [ 2, 3 ] }\nvsync = true\n")},
      {"a new key takes the last key's indentation",
       [](toml::table& d) {
         // The last row of [input.keyboard] starts with a tab, so the new one does too, and it
         // goes below that row's trailing comment.
         table_at(d, {"input", "keyboard"}).insert_or_assign("B", "KeyX");
       },
       replaced(HAND, "# twice\n", "# twice\n\tB = \"KeyX\"\n")},
      {"a key of the top level goes after the top level's keys",
       [](toml::table& d) { d.insert_or_assign("version", 2); },
       replaced(HAND, "# a key of the top level\n", "# a key of the top level\nversion = 2\n")},
      {"the last key replaced by another",
       [](toml::table& d) {
         // With the old last key gone, the new one still lands inside [hud], before the comment
         // that follows the table.
         table_at(d, {"hud"}).erase("fuel");
         table_at(d, {"hud"}).insert_or_assign("gauge", 3);
       },
       replaced(HAND, "fuel = [1, 1]\n", "gauge = 3\n")},
      {"a new table at the end of the file",
       [](toml::table& d) {
         // The end of the file comes after [[history]] and [plugins.one]. The new header starts a
         // table of its own there, so the keys can't fall into either of them.
         d.insert_or_assign("ui", toml::table{{"pause_in_background", false}});
       },
       HAND + "\n[ui]\npause_in_background = false\n"},
      {"a new sub-table of a table made by its sub-tables' headers",
       [](toml::table& d) {
         // [input] has no header of its own here, and none is added for it: [input.ble] is enough
         // to define both.
         table_at(d, {"input"}).insert_or_assign("ble", toml::table{{"enabled", true}});
       },
       HAND + "\n[input.ble]\nenabled = true\n"},
      {"a new key of a table without a header gets one at the end",
       [](toml::table& d) { table_at(d, {"plugins"}).insert_or_assign("count", 1); },
       HAND + "\n[plugins]\ncount = 1\n"},
      {"a new empty table is a bare header", [](toml::table& d) { d.insert_or_assign("oled", toml::table{}); },
       HAND + "\n[oled]\n"},
      {"a removed table loses its header and keys; the comment after them stays",
       [](toml::table& d) { d.erase("hud"); },
       replaced(HAND, "[hud]\nspeed = [\n  4,   # x\n  -2,  # y\n]\nfuel = [1, 1]\n", "")},
      {"a table emptied keeps its header",
       [](toml::table& d) {
         // The empty table is still in the document, so its header stays. Erasing the table
         // itself, as the [hud] case does, takes the header too.
         table_at(d, {"input", "keyboard"}).erase("A");
         table_at(d, {"input", "keyboard"}).erase("START");
       },
       replaced(HAND, "\tA = \"Space\"\n\tSTART = \"Enter\"  # twice\n", "")},
      {"a binding table replaced whole changes only its rows",
       [](toml::table& d) {
         // The table object is new, but the values are compared key by key. START is equal in
         // both, so its line keeps the "# twice" comment.
         table_at(d, {"input"}).insert_or_assign("keyboard", toml::table{{"A", "KeyX"}, {"START", "Enter"}});
       },
       replaced(HAND, "A = \"Space\"", "A = \"KeyX\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = edited(HAND, c.change);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TomlText, TheFilesOwnFormsAreKept) {
  struct Case {
    const char* name;
    std::string text;
    Change change;
    std::string want;
  };
  // Shared by several cases. It replaces msaa where the text has it and adds it where [graphics]
  // is empty.
  const Change msaa4 = [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("msaa", 4); };
  const Change add_vsync = [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("vsync", true); };
  // The cases with two-byte letters check positions. In the line that starts with the quoted
  // two-letter key, the value 1 is the 8th character but the 10th byte; taking the column as a
  // byte offset would hit the equals sign.
  const Case cases[] = {
      {"CRLF line endings", "[graphics]\r\nmsaa = 8\r\n", add_vsync, "[graphics]\r\nmsaa = 8\r\nvsync = true\r\n"},
      {"CRLF in a new table", "[graphics]\r\nmsaa = 8\r\n",
       [](toml::table& d) {
         // The blank line before the new header must have the file's CRLF ending too, not just the
         // lines with text.
         d.insert_or_assign("ui", toml::table{{"x", 1}});
       },
       "[graphics]\r\nmsaa = 8\r\n\r\n[ui]\r\nx = 1\r\n"},
      {"no line ending at the end", "[graphics]\nmsaa = 8", add_vsync, "[graphics]\nmsaa = 8\nvsync = true\n"},
      {"a byte order mark", "\xEF\xBB\xBF[graphics]\nmsaa = 8\n", msaa4, "\xEF\xBB\xBF[graphics]\nmsaa = 4\n"},
      {"columns count characters, not bytes", "[graphics]\n\"\xC3\xA4\xC3\xB6\" = 1\nmsaa = 8  # \xC3\xA4\n", msaa4,
       "[graphics]\n\"\xC3\xA4\xC3\xB6\" = 1\nmsaa = 4  # \xC3\xA4\n"},
      {"a value after characters of several bytes on its line", "[graphics]\n\"\xC3\xA4\xC3\xB6\" = 1 # x\n",
       [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("\xC3\xA4\xC3\xB6", 2); },
       "[graphics]\n\"\xC3\xA4\xC3\xB6\" = 2 # x\n"},
      {"a removed table takes the comments between its keys", "[a]\nx = 1\n# about y\ny = 2\n[b]\nz = 3\n",
       [](toml::table& d) { d.erase("a"); }, "[b]\nz = 3\n"},
      {"a new key in an empty section", "[graphics]\n\n[ui]\n", msaa4, "[graphics]\nmsaa = 4\n\n[ui]\n"},
      {"a value of a dotted key in place", "graphics.msaa = 8 # dotted\n[ui]\n", msaa4,
       "graphics.msaa = 4 # dotted\n[ui]\n"},
      {"a dotted key removed", "graphics.msaa = 8\ngraphics.scale = 2.0\n",
       [](toml::table& d) { table_at(d, {"graphics"}).erase("msaa"); }, "graphics.scale = 2.0\n"},
      {"hex and quoting kept where nothing changed", "[graphics]\nmask = 0xff\nname = 'x'\nmsaa = 8\n", msaa4,
       "[graphics]\nmask = 0xff\nname = 'x'\nmsaa = 4\n"},
      {"a header with spaces and quotes", "[ \"input\" . keyboard ]\nA = 'x'\n",
       [](toml::table& d) {
         // The quoted and spaced header names the same path, input.keyboard. The new key goes
         // under it, and the header is not rewritten in a plainer form.
         table_at(d, {"input", "keyboard"}).insert_or_assign("B", "y");
       },
       "[ \"input\" . keyboard ]\nA = 'x'\nB = \"y\"\n"},
      {"a key that needs quotes", "[graphics]\n",
       [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("a b", 1); }, "[graphics]\n\"a b\" = 1\n"},
      {"a table promoted by a later header keeps both", "[input.keyboard]\nA = 'x'\n[input]\nq = 1\n",
       [](toml::table& d) { table_at(d, {"input"}).insert_or_assign("r", 2); },
       "[input.keyboard]\nA = 'x'\n[input]\nq = 1\nr = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = edited(c.text, c.change);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.want);
  }
}

// A setting written in its other form (`path` and `path_bytes` of [rom]) keeps its line: the new key
// and value stand where the old ones stood, with the line's indentation and trailing comment.
TEST(TomlText, ASwitchToTheOtherFormOfAKeyKeepsItsLine) {
  // An entry names a table and the two keys that stand for one setting; an empty table name means
  // the top level. The cases switch the rom pair in both directions.
  const zs::KeyForms forms[] = {{"rom", "path", "path_bytes"}, {"", "a", "b"}};
  // Removes `from` and adds `key` in the top level (no table) or the table.
  auto to = [](std::optional<std::string> table, std::string from, std::string key, std::string value) {
    // Captures by value, since the returned function runs long after the parameters of this call
    // are gone.
    return [=](toml::table& d) {
      // Both branches are references to tables in the document, so the change is made there and
      // not on a copy.
      toml::table& t = table ? *d.get(*table)->as_table() : d;
      t.erase(from);
      t.insert_or_assign(key, value);
    };
  };
  struct Case {
    const char* name;
    std::string text;
    Change change;
    std::string want;
  };
  // The last two cases show the limits of a pair. A key that is not in the list, or the same two
  // names under [ui], counts as a removal and an addition, so the old line's comment is lost.
  const Case cases[] = {
      {"to the escaped bytes", "# mine\n[rom] # the last one\n  path = '/old.z64'   # from the dialog\nx = 1\n",
       to("rom", "path", "path_bytes", "/caf%E9.z64"),
       "# mine\n[rom] # the last one\n  path_bytes = \"/caf%E9.z64\"   # from the dialog\nx = 1\n"},
      {"back to the text", "[rom]\npath_bytes = \"/caf%E9.z64\" # from the dialog\r\n",
       to("rom", "path_bytes", "path", "/new.z64"), "[rom]\npath = \"/new.z64\" # from the dialog\r\n"},
      {"a pair of the top level", "b = 1 # one\n[rom]\n", to(std::nullopt, "b", "a", "x"), "a = \"x\" # one\n[rom]\n"},
      {"keys that are not a pair: the old line goes, the new key comes after the last",
       "[rom]\npath = '/old.z64' # from the dialog\nx = 1\n", to("rom", "path", "file", "/new.z64"),
       "[rom]\nx = 1\nfile = \"/new.z64\"\n"},
      {"a pair of another table", "[ui]\npath = 'a' # c\n", to("ui", "path", "path_bytes", "b"),
       "[ui]\npath_bytes = \"b\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one test that passes the forms; elsewhere the list is empty and a renamed key would not
    // keep its line.
    auto out = edited(c.text, c.change, forms);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TomlText, WhatCannotBeEditedInPlaceIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string text;
    Change change;
    // The reason alone, without a prefix. The store puts such a text in brackets in its "can't be
    // edited in place" line, so a change of wording shows up in its tests too.
    std::string error;
  };
  const Case cases[] = {
      {"a key added to a table made of dotted keys", "graphics.msaa = 8\n[ui]\n",
       [](toml::table& d) { table_at(d, {"graphics"}).insert_or_assign("vsync", true); },
       "vsync is added to graphics, which is made of dotted keys"},
      {"an array of tables that changes", "[[history]]\nrom = 'a'\n",
       [](toml::table& d) { d["history"][0].as_table()->insert_or_assign("rom", "b"); },
       "the array of tables history changes"},
      {"a table that becomes a value", "[perf]\nfps = true\n", [](toml::table& d) { d.insert_or_assign("perf", 3); },
       "perf changes from a table to a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = edited(c.text, c.change);
    // If the edit succeeds against expectation, the text it produced is printed.
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error(), c.error);
  }
}

// Joins n copies of a part with n - 1 dots: parts(3) is "t.t.t". The first copy is written before
// the loop, so n should be at least 1.
std::string parts(std::size_t n, std::string_view part = "t") {
  std::string out(part);
  for (std::size_t i = 1; i < n; ++i) out += "." + std::string(part);
  return out;
}

TEST(TomlText, KeysOfTooManyPartsAreRefusedBeforeTheParser) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: the text parses
  };
  // The position added to it is where the key starts, not where the 65th part stands. For "x = {
  // t.t" that is column 7, and for a header it is column 2, just after the bracket.
  const std::string limit = "a key or table name has more than 64 dotted parts";
  // 64 parts pass and 65 do not, whether in a header, a dotted key or an inline table. Blanks
  // around the dots don't hide a part, and dots in strings, comments, numbers and times are not
  // counted.
  const Case cases[] = {
      {"a header at the limit", "[" + parts(64) + "]\n", ""},
      {"a header past it", "[" + parts(65) + "]\n", limit + " at line 1, column 2"},
      {"a dotted key past it in a table", "[graphics]\nmsaa = 4\n  " + parts(65) + " = 1\n",
       limit + " at line 3, column 3"},
      {"quoted parts with blanks", "x = 1\n" + parts(65, "\"\xC3\xA4\" ") + " = 1\n", limit + " at line 2, column 1"},
      {"an inline table's key", "x = { " + parts(65) + " = 1 }\n", limit + " at line 1, column 7"},
      {"50000 parts", "[" + parts(50000) + "]\n", limit + " at line 1, column 2"},
      {"dots in texts and comments",
       "a = \"" + parts(100) + "\" # " + parts(100) + "\nb = '''\n" + parts(100) +
           "'''\nc = [1.5, 2.5]\nd = 1979-05-27T07:32:00.5Z\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      zs::parse_toml(c.text);
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "");
    } catch (const toml::parse_error& e) {
      // A text that should have parsed fails here as well, since its expected error is empty.
      EXPECT_EQ(zs::parse_error_text(e), c.error);
    }
  }
}

}  // namespace
