// The menu's working values as settings, the save of what changed since the menu opened, and the
// settings that wait for a restart.
#include <fmt/format.h>

#include <cmath>
#include <type_traits>
#include <variant>

#include "zephlyn/input/bindings.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/menu/save.h"
#include "zephlyn/menu/setting_rows.h"
#include "zephlyn/settings/run_keys.h"

namespace zephlyn::menu {

std::string p2_input_text(const input::PlayerTwoInput& input) {
  switch (input.kind) {
    case input::PlayerTwoInput::Kind::Keyboard: return "keyboard";
    case input::PlayerTwoInput::Kind::Gamepad: return "gamepad";
    case input::PlayerTwoInput::Kind::NamedGamepad: return "gamepad:" + input.name;
    case input::PlayerTwoInput::Kind::Ble: break;
  }
  return "ble";
}

bool perf_config_eq(const opts::PerfOverlayConfig& a, const opts::PerfOverlayConfig& b) {
  if (a.shown != b.shown || a.frame_time != b.frame_time || a.frame_time_graph != b.frame_time_graph ||
      a.lows != b.lows || a.cpu != b.cpu || a.gpu != b.gpu || a.corner != b.corner)
    return false;
  if (a.position.has_value() != b.position.has_value()) return false;
  return !a.position || (a.position->first == b.position->first && a.position->second == b.position->second);
}

namespace {

settings::BindingMap ordered(const std::unordered_map<std::string, std::string>& t) { return {t.begin(), t.end()}; }

}  // namespace

settings::Settings Menu::to_settings() const {
  settings::Settings s;
  save_rows(*this, s);
  s.keyboard = input::key_overrides();
  s.gamepad = input::gamepad_overrides();
  return s;
}

namespace {

// The value type under a record's field or an edit's: T of T, optional<T> and KeyEdit<T>.
template <class T>
struct Inner {
  using type = T;
};
template <class T>
struct Inner<std::optional<T>> {
  using type = T;
};
template <class T>
struct Inner<settings::KeyEdit<T>> {
  using type = T;
};
template <class T>
constexpr bool IS_KEY_EDIT = !std::is_same_v<typename Inner<T>::type, T> && !requires(T t) {
  t.has_value();
};

// Whether a settings field of type F goes into an edit of type E: the same value type, and a
// three-state edit only from an optional field (absent removes the key).
template <class F, class E>
constexpr bool FITS = std::is_same_v<typename Inner<F>::type, typename Inner<E>::type> &&
                      (!IS_KEY_EDIT<E> || requires(F f) { f.has_value(); });

template <class F, class E>
void put_edit(const F& now, E& edit) {
  if constexpr (IS_KEY_EDIT<E>) edit = now ? E::set(*now) : E::remove();
  else edit = now;
}

// Every row with both fields pairs them (a row that does not would be left out of the patch).
constexpr bool rows_pair_up() {
  for (const settings::Key& k : settings::KEYS) {
    const bool fits = std::visit(
        [](auto field, auto edit) {
          using F = decltype(field);
          using E = decltype(edit);
          if constexpr (std::is_same_v<F, std::monostate> || std::is_same_v<E, std::monostate>)
            return std::is_same_v<E, std::monostate>;
          else
            return FITS<std::remove_cvref_t<decltype(settings::Settings{}.*field)>,
                        std::remove_cvref_t<decltype(settings::SettingsEdit{}.*edit)>>;
        },
        k.field, k.edit);
    if (!fits) return false;
  }
  return true;
}
static_assert(rows_pair_up(), "a key row with an edit field needs a settings field of the same value type");

// Every key row that both records hold: the edit of its value when it differs from `before` (texts
// by bytes, floats exactly, NaN never equal).
void patch_rows(const settings::Settings& now, const settings::Settings& before, settings::SettingsEdit& e) {
  for (const settings::Key& k : settings::KEYS) {
    std::visit(
        [&](auto field, auto edit) {
          if constexpr (!std::is_same_v<decltype(field), std::monostate> &&
                        !std::is_same_v<decltype(edit), std::monostate>) {
            using F = std::remove_cvref_t<decltype(now.*field)>;
            using E = std::remove_cvref_t<decltype(e.*edit)>;
            if constexpr (FITS<F, E>)
              if (!(now.*field == before.*field)) put_edit(now.*field, e.*edit);
          }
        },
        k.field, k.edit);
  }
}

}  // namespace

settings::SettingsEdit settings_patch(const settings::Settings& now, const settings::Settings& before) {
  settings::SettingsEdit e;
  patch_rows(now, before, e);
  // Fill screen also goes with a new widescreen text, so that its automatic value is written along.
  if (!(now.widescreen == before.widescreen)) put_edit(now.fill_screen, e.fill_screen);
  if (!perf_config_eq(opts::rules::perf_overlay_config(now), opts::rules::perf_overlay_config(before))) e.perf = now;
  if (now.keyboard != before.keyboard)
    e.keyboard = input::saved_bindings(ordered(now.keyboard), input::default_keyboard_map());
  if (now.gamepad != before.gamepad)
    e.gamepad = input::saved_bindings(ordered(now.gamepad), input::default_gamepad_map());
  return e;
}

bool patch_is_empty(const settings::SettingsEdit& e) {
  for (const settings::Key& k : settings::KEYS)
    if (settings::keys_detail::edits(k.edit, e)) return false;
  return !e.perf && !e.keyboard && !e.gamepad;
}

void Menu::save(MenuHost& host, bool before_restart) {
  const settings::Settings current = to_settings();
  const settings::SettingsEdit patch = settings_patch(current, baseline);
  if (patch_is_empty(patch)) return;
  if (kelo::Status saved = host.save_settings(patch); !saved) {
    host.print(fmt::format("[settings] {}", saved.error()));
    pending_toast = fmt::format("Couldn't save settings: {}", saved.error());
    return;
  }
  RestartValues r;
  r.texture_pack = texture_pack();
  if (choice_is_on(widescreen_choice())) r.widescreen = *opts::parse_widescreen(*widescreen_choice());
  r.msaa = msaa;
  r.fill_screen = fill_screen;
  r.infinite_lod = infinite_lod;
  r.infinite_view_distance = infinite_view_distance;
  pending = r;
  // A display mode and resolution written now wait for the next start while the window has others.
  // (One written earlier waits until the window takes it: `drop_waits_the_window_ended`.)
  if (current.display_mode != baseline.display_mode)
    pending_display_mode =
        setting_row(SettingId::DisplayMode).pending(*this) ? std::optional(display_mode()) : std::nullopt;
  if (current.fullscreen_resolution != baseline.fullscreen_resolution)
    pending_resolution = setting_row(SettingId::Resolution).pending(*this) ? std::optional(resolution()) : std::nullopt;
  const std::vector<std::string_view> changes = restart_changes();
  if (!changes.empty() && !before_restart)
    pending_toast = fmt::format("Saved. Restart Zephlyn to apply: {}", fmt::join(changes, ", "));
}

}  // namespace zephlyn::menu
