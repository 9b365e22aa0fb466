// The rules that run the key table (keys.h): the defaults of a record, the loader's reading of every
// row, the writer's default of a key and its writing of the edited keys of the generic tables.
// Templates over the two records, so that the settings and a test's extended copy run the same code.
#pragma once

#include <span>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "kelo_base/expected.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/keys.h"

namespace zephlyn::settings {

template <class M, class E>
using KeySpan = std::span<const BasicKey<M, E>>;

// Every field of a row with a default (booleans, numbers, the corner) set to it.
template <class M, class E>
void apply_defaults(KeySpan<M, E> keys, M& m) {
  for (const BasicKey<M, E>& k : keys) {
    if (auto f = std::get_if<bool M::*>(&k.field)) m.** f = k.dflt.b;
    else if (auto g = std::get_if<float M::*>(&k.field)) m.** g = static_cast<float>(k.dflt.f);
    else if (auto c = std::get_if<PerfCorner M::*>(&k.field))
      m.** c = parse_perf_corner(k.dflt.text).value_or(PerfCorner::TopRight);
  }
}

// The writer's default of a key: its row's (the software GPU's where the row has one), else the
// table's default for any key, else none.
template <class M, class E>
std::optional<Scalar> key_default(KeySpan<M, E> keys, std::string_view table, std::string_view key, bool sw) {
  for (const BasicKey<M, E>& k : keys) {
    if (k.table != table || k.key != key || !k.dflt.has_value()) continue;
    return (sw && k.dflt_sw.has_value() ? k.dflt_sw : k.dflt).scalar();
  }
  for (const TableInfo& t : TABLES)
    if (t.name == table && t.other.has_value()) return t.other.scalar();
  return std::nullopt;
}

namespace keys_detail {

template <class M, class E>
void read_key(const BasicKey<M, E>& k, const toml::table& t, M& m, const KeyReader& r) {
  if (k.type == Type::Custom) {
    k.read(r, t, static_cast<Settings&>(m), k.hint);
    return;
  }
  const toml::node* v = t.get(k.key);
  if (!v) return;
  // The full key, for the warnings (made only where one is printed or the reader needs it).
  auto full = [&] { return fmt::format("{}.{}", k.table, k.key); };
  switch (k.type) {
    case Type::Flag:
    case Type::Tri: {
      std::optional<bool> b = toml_bool(*v);
      if (!b) r.warn(full(), *v, k.hint);
      if (auto f = std::get_if<bool M::*>(&k.field)) m.** f = b.value_or(k.dflt.b);
      else m.*std::get<std::optional<bool> M::*>(k.field) = b;
      return;
    }
    case Type::Text:
      m.*std::get<std::optional<std::string> M::*>(k.field) = text_value(t, k.key, full(), r.ignored, r.out);
      return;
    case Type::Checked:
      m.*std::get<std::optional<std::string> M::*>(k.field) =
          checked_text(t, k.key, full(), r.ignored, k.hint, k.check, r.out);
      return;
    case Type::Number: {
      std::optional<float> f = number_f32(*v);
      if (f && !k.range.holds(*f)) f.reset();
      if (!f) r.warn(full(), *v, k.hint);
      if (auto g = std::get_if<float M::*>(&k.field)) m.** g = f.value_or(static_cast<float>(k.dflt.f));
      else m.*std::get<std::optional<float> M::*>(k.field) = f;
      return;
    }
    case Type::NumberText: {
      std::optional<std::string> s = number_text(*v);
      if (s && !k.check(*s)) s.reset();
      if (!s) r.warn(full(), *v, k.hint);
      m.*std::get<std::optional<std::string> M::*>(k.field) = std::move(s);
      return;
    }
    case Type::Corner:
      if (std::optional<std::string> c = checked_text(t, k.key, full(), r.ignored, k.hint, k.check, r.out))
        m.*std::get<PerfCorner M::*>(k.field) = *parse_perf_corner(*c);
      return;
    case Type::Custom: return;
  }
}

}  // namespace keys_detail

// Reads every table of TABLES from the root in order, and in each its rows in order; `m` starts
// from the rows' defaults.
template <class M, class E>
void load_keys(const toml::table& root, KeySpan<M, E> keys, M& m, const LineSink& out) {
  static_assert(std::is_base_of_v<Settings, M>);
  apply_defaults(keys, m);
  const KeyReader r{m.ignored_keys, out};
  const toml::table* found[std::size(TABLES)] = {};
  for (size_t i = 0; i < std::size(TABLES); ++i) {
    const TableInfo& info = TABLES[i];
    const toml::table* parent = &root;
    std::string_view name = info.name;
    if (!info.parent.empty()) {
      parent = nullptr;
      for (size_t j = 0; j < i; ++j)
        if (TABLES[j].name == info.parent) parent = found[j];
      if (!parent) continue;
      name.remove_prefix(info.parent.size() + 1);
    }
    const toml::node* v = parent->get(name);
    if (!v) continue;
    found[i] = v->as_table();
    if (!found[i]) {
      r.warn(info.name, *v, info.hint);
      continue;
    }
    for (const BasicKey<M, E>& k : keys)
      if (k.table == info.name) keys_detail::read_key(k, *found[i], m, r);
  }
}

// The table under `key` of `parent`, inserted empty when missing; another kind is the save's error.
kelo::Result<toml::table*> table_in(toml::table& parent, std::string_view key, std::string_view name);
// Sets a key against its default: equal to the default removes the key, else it is written.
void set_key(toml::table& t, std::string_view key, const Scalar& v, const std::optional<Scalar>& dflt);
// A float as the file holds scale, volume and brightness: rounded to 3 decimals.
inline Scalar f3(float v) { return round_decimals(v, 3); }

namespace keys_detail {

// Whether the edit names the row's key.
template <class E>
bool edits(const EditField<E>& field, const E& e) {
  return std::visit(
      [&](auto p) {
        if constexpr (std::is_same_v<decltype(p), std::monostate>) return false;
        else if constexpr (requires { (e.*p).is_leave(); }) return !(e.*p).is_leave();
        else return (e.*p).has_value();
      },
      field);
}

template <class M, class E>
void write_key(toml::table& t, const BasicKey<M, E>& k, const E& e, const std::optional<Scalar>& dflt) {
  auto set = [&](const Scalar& v) { set_key(t, k.key, v, dflt); };
  if (auto p = std::get_if<std::optional<bool> E::*>(&k.edit)) {
    set(*(e.**p));
  } else if (auto p = std::get_if<std::optional<float> E::*>(&k.edit)) {
    set(f3(*(e.**p)));
  } else if (auto p = std::get_if<std::optional<std::uint32_t> E::*>(&k.edit)) {
    set(std::int64_t(*(e.**p)));
  } else if (auto p = std::get_if<std::optional<std::string> E::*>(&k.edit)) {
    const std::string& s = *(e.**p);
    if (k.form == Form::EmptyRemoves && s.empty()) t.erase(k.key);
    else if (k.form == Form::FpsValue) set(fps_value(s));
    else set(s);
  } else if (auto p = std::get_if<KeyEdit<bool> E::*>(&k.edit)) {
    if ((e.**p).is_set()) set((e.**p).value());
    else t.erase(k.key);
  } else if (auto p = std::get_if<KeyEdit<std::string> E::*>(&k.edit)) {
    if ((e.**p).is_set()) set((e.**p).value());
    else t.erase(k.key);
  }
}

}  // namespace keys_detail

// The writer's rule for the tables of WRITTEN_TABLES, in that order: a table the edit touches is got
// or inserted, every edited key is set against its default or removed, and a table left empty goes.
// The graphics table is checked even when the edit does not touch it: a save into a file whose
// graphics is no table fails.
template <class M, class E>
kelo::Status write_keys(toml::table& doc, KeySpan<M, E> keys, const E& e, bool sw) {
  for (std::string_view name : WRITTEN_TABLES) {
    bool touched = false;
    for (const BasicKey<M, E>& k : keys) touched = touched || (k.table == name && keys_detail::edits(k.edit, e));
    if (!touched) {
      // An existing entry is only looked at: table_in inserts nothing then.
      if (name == "graphics" && doc.contains(name))
        if (auto t = table_in(doc, name, name); !t) return kelo::unexpected(t.error());
      continue;
    }
    auto t = table_in(doc, name, name);
    if (!t) return kelo::unexpected(t.error());
    for (const BasicKey<M, E>& k : keys)
      if (k.table == name && keys_detail::edits(k.edit, e))
        keys_detail::write_key(**t, k, e, key_default(keys, k.table, k.key, sw));
    if ((*t)->empty()) doc.erase(name);
  }
  return {};
}

}  // namespace zephlyn::settings
