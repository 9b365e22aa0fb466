// Message boxes: the platform's modal box without an owner window, titled "Zephlyn".
//
// Only interactive mode may open one (zephlyn::dialogs_allowed); elsewhere show_message_box returns
// NotShown without touching the display. The boxes are drawn by SDL; a test replaces the backend to
// see which boxes would have been shown.
#pragma once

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

}  // namespace zephlyn
