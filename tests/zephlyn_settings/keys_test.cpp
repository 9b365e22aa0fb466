// The key table runs the loader, the writer's default rule and the records' defaults: a copy of the
// table with one row more, over records with one field more, is followed by all three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zephlyn/settings/run_keys.h"

namespace zs = zephlyn::settings;

namespace {

struct Extended : zs::Settings {
  bool bloom{};
};
struct ExtendedEdit : zs::SettingsEdit {
  std::optional<bool> bloom;
};
using ExtendedKey = zs::BasicKey<Extended, ExtendedEdit>;

// The real table, and the one row that a new setting needs.
const std::vector<ExtendedKey>& extended_keys() {
  static const std::vector<ExtendedKey> keys = [] {
    std::vector<ExtendedKey> k;
    for (const zs::Key& row : zs::KEYS) k.push_back(row.over<Extended, ExtendedEdit>());
    k.push_back({"graphics",
                 "bloom",
                 zs::Type::Flag,
                 &Extended::bloom,
                 &ExtendedEdit::bloom,
                 zs::flag(true),
                 {},
                 "use true or false"});
    return k;
  }();
  return keys;
}

struct Loaded {
  Extended s;
  std::vector<std::string> lines;
};

Loaded load(std::string_view text) {
  Loaded l;
  zs::load_keys<Extended, ExtendedEdit>(toml::parse(text), extended_keys(), l.s,
                                        [&](const std::string& line) { l.lines.push_back(line); });
  return l;
}

std::string saved(std::string_view before, const ExtendedEdit& edit) {
  toml::table doc = toml::parse(before);
  if (auto s = zs::write_keys<Extended, ExtendedEdit>(doc, extended_keys(), edit, false); !s) return s.error();
  return *zs::serialize(doc);
}

TEST(SettingsKeyTable, ANewRowIsDefaultedReadAndChecked) {
  // The default comes from the row, whatever the record's own initialiser says; the rest of the
  // record is the plain defaults.
  const Loaded empty = load("");
  EXPECT_TRUE(empty.s.bloom);
  EXPECT_EQ(static_cast<const zs::Settings&>(empty.s), zs::Settings{});
  EXPECT_TRUE(empty.lines.empty());

  EXPECT_FALSE(load("[graphics]\nbloom = false\n").s.bloom);
  EXPECT_FALSE(load("[graphics]\nbloom = ' 0 '\n").s.bloom);

  // Refused with the row's hint, in table order after the real keys, and back to the default.
  const Loaded bad = load("[graphics]\nbloom = 3\nvsync = 'yes'\n");
  EXPECT_TRUE(bad.s.bloom);
  EXPECT_EQ(bad.lines, (std::vector<std::string>{
                           "[config] kelo.toml: graphics.vsync = \"yes\" (use true or false); ignored",
                           "[config] kelo.toml: graphics.bloom = 3 (use true or false); ignored",
                       }));
  EXPECT_EQ(bad.s.ignored_keys, (std::vector<std::string>{"graphics.vsync", "graphics.bloom"}));
}

TEST(SettingsKeyTable, ANewRowIsWrittenAgainstItsDefault) {
  EXPECT_EQ((zs::key_default<Extended, ExtendedEdit>(extended_keys(), "graphics", "bloom", false)), zs::Scalar(true));
  EXPECT_EQ(zs::default_value("graphics", "bloom", false), std::nullopt);  // the real table has no such row

  ExtendedEdit e;
  e.bloom = false;
  e.vsync = true;
  EXPECT_EQ(saved("", e), "[graphics]\nbloom = false\nvsync = true\n");
  e.bloom = true;  // the default removes the key
  EXPECT_EQ(saved("[graphics]\nbloom = false\n", e), "[graphics]\nvsync = true\n");
  // Left alone, the key stays as the file has it.
  EXPECT_EQ(saved("[graphics]\nbloom = false\n", ExtendedEdit{}), "[graphics]\nbloom = false\n");
}

TEST(SettingsKeyTable, EveryKeyHasOneRowInAKnownTable) {
  for (const zs::Key& k : zs::KEYS) {
    bool known = false;
    for (const zs::TableInfo& t : zs::TABLES) known = known || t.name == k.table;
    EXPECT_TRUE(known) << k.table;
    int rows = 0;
    for (const zs::Key& other : zs::KEYS) rows += other.table == k.table && other.key == k.key;
    EXPECT_EQ(rows, 1) << k.table << "." << k.key;
  }
}

}  // namespace
