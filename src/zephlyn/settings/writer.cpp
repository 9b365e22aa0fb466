// Applying a SettingsEdit to the kelo.toml table (the generic tables through the key table's rows), and
// the text the file gets.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/run_keys.h"
#include "zephlyn/settings/sort.h"
#include "zephlyn/settings/toml_text.h"

namespace zephlyn::settings {
namespace {

// The visit hands over the alternative the variant holds, so a bool, number or string is stored as
// its own TOML type; an existing value under the key is replaced.
void insert_scalar(toml::table& t, std::string_view key, const Scalar& v) {
  std::visit([&](const auto& x) { t.insert_or_assign(key, x); }, v);
}

// Without a perf edit the table stays untouched. Otherwise each handled key is written or, when it
// equals its default, erased through set_key.
kelo::Status perf(toml::table& doc, const SettingsEdit& e, bool sw) {
  if (!e.perf) return {};
  auto p = table_in(doc, "perf", "perf");
  if (!p) return kelo::unexpected(p.error());
  toml::table& t = **p;
  const Settings& r = *e.perf;
  for (const Key& k : KEYS) {
    if (k.table != "perf") continue;
    const std::optional<Scalar> dflt = default_value(k.table, k.key, sw);
    // The row's field is a variant of member pointers: get_if yields a pointer to one, hence the
    // double dereference. A row holding neither kind is passed over here.
    if (auto f = std::get_if<bool Settings::*>(&k.field)) set_key(t, k.key, r.**f, dflt);
    else if (auto c = std::get_if<PerfCorner Settings::*>(&k.field))
      set_key(t, k.key, std::string(perf_corner_name(r.**c)), dflt);
  }
  if (r.pos) {
    toml::array xy;
    // Rounding keeps float noise out of the file: 0.1f widens to about 0.1000000015, times 10000
    // rounds to 1000, and 0.1 is stored.
    xy.push_back(round_decimals(r.pos->first, 4));
    xy.push_back(round_decimals(r.pos->second, 4));
    t.insert_or_assign("pos", std::move(xy));
  } else {
    t.erase("pos");
  }
  // table_in may have just created the table, so when all values are defaults it has to go again.
  if (t.empty()) doc.erase("perf");
  return {};
}

// The map replaces the whole table, so slots it lacks disappear from the document; an empty map
// removes the table.
void bindings(toml::table& input, std::string_view key, const BindingMap& map) {
  if (map.empty()) {
    input.erase(key);
    return;
  }
  std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
  sort_named_entries(entries);
  toml::table t;
  for (auto& [slot, text] : entries) t.insert_or_assign(slot, std::move(text));
  input.insert_or_assign(key, std::move(t));
}

kelo::Status input(toml::table& doc, const SettingsEdit& e) {
  if (!e.keyboard && !e.gamepad) return {};
  auto in = table_in(doc, "input", "input");
  if (!in) return kelo::unexpected(in.error());
  if (e.keyboard) bindings(**in, "keyboard", *e.keyboard);
  if (e.gamepad) bindings(**in, "gamepad", *e.gamepad);
  // A reset of the last binding table leaves no [input] behind.
  if ((*in)->empty()) doc.erase("input");
  return {};
}

// Off is stored as absence and on as enabled = true, so the two cases treat missing tables
// differently.
kelo::Status ble(toml::table& doc, const SettingsEdit& e) {
  if (!e.ble_enabled) return {};
  toml::table* in = nullptr;
  toml::table* b = nullptr;
  if (!*e.ble_enabled) {
    // Removing the default: no table is created for it.
    toml::node* n = doc.get("input");
    if (!n) return {};
    in = n->as_table();
    if (!in) return kelo::unexpected("[input] is not a table in kelo.toml; not saved");
    toml::node* bn = in->get("ble");
    if (!bn) return {};
    b = bn->as_table();
    if (!b) return kelo::unexpected("[input.ble] is not a table in kelo.toml; not saved");
    b->erase("enabled");
  } else {
    auto i = table_in(doc, "input", "input");
    if (!i) return kelo::unexpected(i.error());
    in = *i;
    auto bt = table_in(*in, "ble", "input.ble");
    if (!bt) return kelo::unexpected(bt.error());
    b = *bt;
    b->insert_or_assign("enabled", true);
  }
  // The inner table goes first, since [input] can only become empty after that. Turning off a lone
  // enabled = true thus removes both tables.
  if (b->empty()) in->erase("ble");
  if (in->empty()) doc.erase("input");
  return {};
}

}  // namespace

// Finds or creates a subtable. A value of another type is an error and is not overwritten. The
// pointer refers into parent and is valid only while that entry stays there; name is used just for
// the message.
kelo::Result<toml::table*> table_in(toml::table& parent, std::string_view key, std::string_view name) {
  if (toml::node* n = parent.get(key)) {
    if (toml::table* t = n->as_table()) return t;
    return kelo::unexpected(fmt::format("[{}] is not a table in kelo.toml; not saved", name));
  }
  return parent.insert_or_assign(key, toml::table{}).first->second.as_table();
}

// Without a default the value is always written. Variants compare equal only when they hold the
// same type, so the number 60 differs from the text "60".
void set_key(toml::table& t, std::string_view key, const Scalar& v, const std::optional<Scalar>& dflt) {
  if (dflt && *dflt == v) {
    t.erase(key);
    return;
  }
  insert_scalar(t, key, v);
}

std::optional<Scalar> default_value(std::string_view table, std::string_view key, bool sw) {
  return key_default<Settings, SettingsEdit>(KEYS, table, key, sw);
}

// "60" and "+60" give the integer 60 and "-5" gives -5, while "60fps", a lone sign or empty text
// stays a string.
Scalar fps_value(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    std::int64_t v = 0;
    // from_chars accepts a leading minus but no plus, so only the plus is skipped. Reading text[0]
    // needs the non-empty check that ok includes.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto r = std::from_chars(begin, text.data() + text.size(), v);
    // Digits too large for 64 bits fail here and fall through to the string.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return v;
  }
  return std::string(text);
}

double round_decimals(float v, int decimals) {
  const double p = std::pow(10.0, decimals);
  return std::round(static_cast<double>(v) * p) / p;
}

// The first error ends the update, and doc keeps whatever earlier steps changed.
kelo::Status update_document(toml::table& doc, const SettingsEdit& edit, bool software_gpu) {
  if (auto s = write_keys<Settings, SettingsEdit>(doc, KEYS, edit, software_gpu); !s) return s;
  if (auto s = perf(doc, edit, software_gpu); !s) return s;
  if (auto s = input(doc, edit); !s) return s;
  if (auto s = ble(doc, edit); !s) return s;
  return {};
}

kelo::Result<std::string> serialize(const toml::table& doc) {
  std::ostringstream out;
  out << toml::toml_formatter(doc, TOML_FORMAT);
  std::string text = std::move(out).str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  // The file must read back as the same table, or it would be lost at the next start.
  if (!valid_utf8(text)) return kelo::unexpected("the settings hold text that is not valid UTF-8");
  try {
    // parse_toml throws on text it can't read, while a readable but different table fails the
    // comparison; both become errors.
    if (!same_value(parse_toml(text), doc))
      return kelo::unexpected("the serialised settings do not read back the same");
  } catch (const toml::parse_error& e) {
    return kelo::unexpected(fmt::format("the serialised settings do not read back ({})", parse_error_text(e)));
  }
  return text;
}

KeyEdit<std::string> text_eq(const KeyEdit<std::string>& now, const KeyEdit<std::string>& before) {
  return now == before ? KeyEdit<std::string>::leave() : now;
}

// No value means no change. An empty map differs from that: it passes through as an edit, and
// bindings then erases the table.
std::optional<BindingMap> map_eq(const std::optional<BindingMap>& now, const std::optional<BindingMap>& before) {
  if (now.has_value() == before.has_value() && (!now || *now == *before)) return std::nullopt;
  return now;
}

}  // namespace zephlyn::settings
