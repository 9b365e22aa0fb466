// Message boxes: the platform's modal box without an owner window, titled "Zephlyn".
//
// Only interactive mode may open one (zephlyn::dialogs_allowed); elsewhere show_message_box returns
// NotShown without touching the display. The boxes are drawn by SDL; a test replaces the backend to
// see which boxes would have been shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephlyn {

enum class MessageBoxKind {
  Notice,          // information icon, OK
  Error,           // error icon, OK
  ErrorYesNo,      // error icon, Yes and No
  NoticeOkCancel,  // information icon, OK and Cancel
};

enum class MessageBoxAnswer { Ok, Yes, No, Cancel, NotShown };

inline constexpr std::string_view MESSAGE_BOX_TITLE = "Zephlyn";

// Shows the box and waits until it is closed. NotShown when dialogs are not allowed or the platform
// could not show it.
MessageBoxAnswer show_message_box(MessageBoxKind kind, std::string_view text);
// The same with a title of its own.
MessageBoxAnswer show_message_box(MessageBoxKind kind, std::string_view title, std::string_view text);

// What draws the boxes. The default is SDL's message box.
using MessageBoxBackend = MessageBoxAnswer (*)(MessageBoxKind kind, std::string_view title, std::string_view text);
// Installs a backend; returns the one it replaces.
MessageBoxBackend set_message_box_backend(MessageBoxBackend backend);
MessageBoxAnswer sdl_message_box(MessageBoxKind kind, std::string_view title, std::string_view text);

// The longest line of a box's text, in characters: SDL's boxes do not wrap, and on X11 a box is as
// wide as its longest line.
inline constexpr std::size_t MESSAGE_BOX_COLUMNS = 72;
// The text with every line broken at spaces into lines of at most `columns` characters (UTF-8 code
// points); a word longer than that (a path) stands alone on its line. Line breaks already in the text
// stay.
std::string wrap_message_text(std::string_view text, std::size_t columns = MESSAGE_BOX_COLUMNS);

}  // namespace zephlyn
