/*
 * Shows a modal box through a replaceable backend function and reports which choice closed it. A
 * request first has to pass dialogs_allowed, then goes to the function held in g_backend, the
 * state shared by the callers. The SDL backend looks for a display, wraps the text, picks the
 * buttons for the kind and turns the pressed button's id into an answer. A refusal at the gate, a
 * missing display and an SDL failure all come back as NotShown, so callers need a path for a
 * question that nobody saw.
 */
#include "zephlyn/message_box.h"

#include "zephlyn/env.h"

#include <SDL.h>

#include <atomic>
#include <string>

namespace zephlyn {
namespace {
// Never null: it starts as the SDL backend and the setter replaces null, which is why
// show_message_box calls it unchecked. Atomic, so a swap may happen while another thread shows a
// box.
std::atomic<MessageBoxBackend> g_backend{sdl_message_box};

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t columns_of(std::string_view s) {
  std::size_t n = 0;
  // A continuation byte has the bits 10xxxxxx, so masking with 0xC0 leaves 0x80. The two bytes C3
  // A9 of an accented e count once: C3 gives C0, A9 gives 80.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A box needs a display. Without one SDL would still run the desktop's dialog helper, which fails
// after about a quarter second and prints its own warning on stderr.
bool display_present() {
  // One of the two is enough; a variable that is set but empty counts as missing.
  for (std::string_view name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (!env::text(name).value_or("").empty()) return true;
  return false;
}
}  // namespace

// Fills each line greedily. With 10 columns, "save the game now" puts "save the" (8) on the first
// line; "game" would make 8 + 1 + 4 = 13, so it starts the second.
std::string wrap_message_text(std::string_view text, std::size_t columns) {
  std::string out;
  // Enough for the whole result: a break takes the place of a space, so the text never grows.
  out.reserve(text.size());
  for (;;) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    std::size_t used = 0;  // characters on the output line so far
    bool first = true;
    while (!line.empty()) {
      const std::size_t sp = line.find(' ');
      const std::string_view word = line.substr(0, sp);
      // Only one space is consumed. Two in a row yield an empty word, which keeps the double
      // spacing inside a line.
      line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      const std::size_t w = columns_of(word);
      // The 1 is the joining space. The first word is exempt, otherwise an overlong one would
      // leave an empty line before it.
      if (!first && used + 1 + w > columns) {
        out += '\n';
        used = 0;
      } else if (!first) {
        out += ' ';
        ++used;
      }
      out += word;
      used += w;
      first = false;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
  return out;
}

MessageBoxBackend set_message_box_backend(MessageBoxBackend backend) {
  // Null reinstalls the SDL backend. The returned pointer can be passed back later to undo the
  // swap.
  return g_backend.exchange(backend ? backend : sdl_message_box);
}

MessageBoxAnswer show_message_box(MessageBoxKind kind, std::string_view text) {
  return show_message_box(kind, MESSAGE_BOX_TITLE, text);
}

MessageBoxAnswer show_message_box(MessageBoxKind kind, std::string_view title, std::string_view text) {
  // Checked before the backend is loaded, so a replacement backend isn't called either when
  // dialogs are off.
  if (!dialogs_allowed()) return MessageBoxAnswer::NotShown;
  return g_backend.load()(kind, title, text);
}

MessageBoxAnswer sdl_message_box(MessageBoxKind kind, std::string_view title, std::string_view text) {
  if (!display_present()) return MessageBoxAnswer::NotShown;
  // SDL takes NUL-terminated strings, which a string_view doesn't promise. Both copies must live
  // until SDL_ShowMessageBox returns, as data only points at them.
  std::string t(title), m = wrap_message_text(text);
  // The ids start at 1 so that the initial 0 of pressed matches no button.
  enum : int { OK = 1, YES = 2, NO = 3, CANCEL = 4 };
  // The single button answers to both Return and Escape.
  const SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OK, "OK"}};
  const SDL_MessageBoxButtonData yes_no[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, YES, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, NO, "No"},
  };
  const SDL_MessageBoxButtonData ok_cancel[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, OK, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, CANCEL, "Cancel"},
  };
  SDL_MessageBoxData data{};
  const bool notice = kind == MessageBoxKind::Notice || kind == MessageBoxKind::NoticeOkCancel;
  // The flag fixes the order on screen to that of the arrays: Yes before No, OK before Cancel.
  data.flags = (notice ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  data.window = nullptr;
  data.title = t.c_str();
  data.message = m.c_str();
  if (kind == MessageBoxKind::ErrorYesNo) {
    data.numbuttons = 2;
    data.buttons = yes_no;
  } else if (kind == MessageBoxKind::NoticeOkCancel) {
    data.numbuttons = 2;
    data.buttons = ok_cancel;
  } else {
    data.numbuttons = 1;
    data.buttons = ok;
  }
  int pressed = 0;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return MessageBoxAnswer::NotShown;
  switch (pressed) {
    case YES: return MessageBoxAnswer::Yes;
    case NO: return MessageBoxAnswer::No;
    case OK: return MessageBoxAnswer::Ok;
    case CANCEL: return MessageBoxAnswer::Cancel;
    default: break;
  }
  // Closed without a button: the escape choice.
  if (kind == MessageBoxKind::ErrorYesNo) return MessageBoxAnswer::No;
  return kind == MessageBoxKind::NoticeOkCancel ? MessageBoxAnswer::Cancel : MessageBoxAnswer::Ok;
}

}  // namespace zephlyn
