// The menu's keys, the pad navigation, the capture step and the binding edit.
#include "zephlyn/menu/input.h"

#include <fmt/format.h>

#include "zephlyn/input/names.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"

namespace zephlyn::menu {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::uint8_t key_of(std::string_view name) { return input::parse_key(name).value_or(0xFF); }

std::string refusal(std::uint8_t key, std::string_view what) {
  return fmt::format("{} {} and can't be used. Press another key, or Esc to cancel.",
                     key_display_name(input::key_name(key)), what);
}

int step_of(HeldDirection d) { return d == HeldDirection::Up ? -1 : +1; }

}  // namespace

void bind_captured(std::uint8_t device, std::string_view slot, std::uint16_t code) {
  const bool keyboard = device == DEVICE_KEYBOARD;
  input::BindingTable table = keyboard ? input::key_overrides() : input::gamepad_overrides();
  std::erase_if(table, [&](const auto& entry) {
    if (equal_ignoring_case(entry.first, slot)) return true;
    const std::optional<std::uint16_t> bound =
        keyboard ? input::parse_key(entry.second).transform([](std::uint8_t k) { return std::uint16_t{k}; })
                 : input::parse_pad_button(entry.second);
    return bound == code;
  });
  const std::string_view name =
      keyboard ? input::key_name(static_cast<std::uint8_t>(code)) : input::pad_button_name(code);
  table[std::string(slot)] = std::string(name);
  if (keyboard) input::set_key_overrides(std::move(table));
  else input::set_gamepad_overrides(std::move(table));
}

void back_or_close(Menu& menu) {
  if (menu.prompt) menu.revert = true;
  else if (menu.page != MenuPage::Paused) menu.reselect_row();
  else menu.open = false;
}

void handle_key(Menu& menu, MenuHost& host, std::uint8_t key, bool repeat, bool pressed, std::uint8_t settings_key) {
  if (!pressed) return;
  // The menu's file dialog is open: like the owner of a modal dialog, the menu takes no keys until
  // the dialog ends (Escape included, which would resume the game under the dialog).
  if (host.transfer_running()) return;
  // A binding capture takes the key.
  if (BindingCapture& cap = menu.binding_capture; cap.started) {
    if (key == KEY_ESCAPE) {
      menu.stop_key_capture(host);
    } else if (repeat || cap.device == DEVICE_GAMEPAD) {
      // a gamepad slot takes buttons only
    } else if (key == settings_key) {
      menu.capture_message = refusal(key, "opens settings");
    } else if (key == key_of("F11")) {
      menu.capture_message = refusal(key, "switches fullscreen");
    } else {
      bind_captured(DEVICE_KEYBOARD, cap.slot, key);
      menu.stop_key_capture(host);
    }
    return;
  }
  // Any key gives player 2 the keyboard.
  if (menu.p2_capture) {
    if (key == KEY_ESCAPE) {
      menu.stop_pad_capture(host);
    } else if (!repeat && key != key_of("F10") && key != key_of("F11")) {
      menu.assign_player_two(host, input::PlayerTwoInput::keyboard());
      menu.stop_pad_capture(host);
    }
    return;
  }
  // The menu keys.
  switch (key) {
    case KEY_ENTER:
    case KEY_SPACE:
    case KEY_NUMPAD_ENTER:
      if (!repeat) menu.activate(host);
      break;
    case KEY_UP: menu.move_selection(-1); break;
    case KEY_DOWN: menu.move_selection(+1); break;
    case KEY_LEFT: menu.change_value(host, -1, false); break;
    case KEY_RIGHT: menu.change_value(host, +1, false); break;
    case KEY_ESCAPE: back_or_close(menu); break;
    default: break;
  }
}

int horizontal_direction(const input::PadState& s) {
  if (s.stick_x < -STICK_THRESHOLD || (s.buttons & input::BTN_DL) != 0) return -1;
  if (s.stick_x > STICK_THRESHOLD || (s.buttons & input::BTN_DR) != 0) return +1;
  return 0;
}

HeldDirection vertical_direction(const input::PadState& s) {
  if (s.stick_y > STICK_THRESHOLD || (s.buttons & input::BTN_DU) != 0) return HeldDirection::Up;
  if (s.stick_y < -STICK_THRESHOLD || (s.buttons & input::BTN_DD) != 0) return HeldDirection::Down;
  return HeldDirection::None;
}

void pad_navigation(Menu& menu, MenuHost& host, const input::PadState& s, Instant now) {
  // The previous state, for the buttons newly pressed.
  const input::PadState p = menu.ui_pad;
  menu.ui_pad = s;
  if (host.transfer_running()) {
    // The menu's file dialog is open: the pad acts on nothing, and what is held when the dialog ends
    // acts only once it is let go (as what is held when the menu opens).
    menu.held_direction = vertical_direction(s);
    menu.repeat_deadline.reset();
    return;
  }
  const auto newly = [&](std::uint16_t bit) { return (s.buttons & bit) != 0 && (p.buttons & bit) == 0; };
  // A chooses, B goes back or closes, Start closes.
  if (newly(input::BTN_A)) menu.activate(host);
  if (newly(input::BTN_B)) back_or_close(menu);
  if (newly(input::BTN_START)) menu.open = false;
  // Once per push.
  if (const int h = horizontal_direction(s); h != 0 && h != horizontal_direction(p)) menu.change_value(host, h, false);
  // At once, after 350 ms, then every 120 ms.
  const HeldDirection v = vertical_direction(s);
  if (v == HeldDirection::None) {
    menu.repeat_deadline.reset();
    menu.held_direction = HeldDirection::None;
  } else if (v == menu.held_direction) {
    if (menu.repeat_deadline && now >= *menu.repeat_deadline) {
      menu.move_selection(step_of(v));
      menu.repeat_deadline = now + NEXT_REPEAT;
    }
  } else {
    menu.move_selection(step_of(v));
    menu.repeat_deadline = now + FIRST_REPEAT;
    menu.held_direction = v;
  }
}

void capture_step(Menu& menu, MenuHost& host, CaptureResults& results, Instant now) {
  const auto timed_out = [&](Instant started) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - started) >= CAPTURE_TIMEOUT;
  };
  if (const BindingCapture cap = menu.binding_capture; cap.started && cap.device == DEVICE_GAMEPAD) {
    const std::optional<std::uint16_t> button = results.take_button();
    if (button && *button != input::PAD_NONE) {
      bind_captured(DEVICE_GAMEPAD, cap.slot, *button);
      menu.stop_key_capture(host);
    } else if (timed_out(*cap.started)) {
      menu.stop_key_capture(host);
      menu.capture_message = std::string(NO_BUTTON);
    }
  }
  if (menu.p2_capture) {
    if (std::optional<input::PlayerTwoInput> source = results.take_player_two()) {
      menu.assign_player_two(host, *source);
      menu.stop_pad_capture(host);
    } else if (timed_out(*menu.p2_capture)) {
      menu.stop_pad_capture(host);
      menu.capture_message = std::string(NO_BUTTON);
    }
  }
}

}  // namespace zephlyn::menu
