#pragma once

#include <functional>
#include <string>

namespace fwup {

enum class MessageIcon { none, error };

// Who the box belongs to: the program's main window, or nobody (task-modal, top-most).
enum class MessageOwner { mainWindow, topMost };

struct MessageBoxRequest {
    std::string text;
    std::string caption; // empty: the system's default caption
    MessageIcon icon = MessageIcon::none;
    MessageOwner owner = MessageOwner::mainWindow;
};

// Shows a message box and returns when the user has closed it. The box itself is drawn by the
// installed handler: the front end installs its own at start-up, tests install one that
// records. Without a handler the platform's default is used (stderr on POSIX).
void showMessageBox(const MessageBoxRequest& request);

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;

// Installs a handler (empty: the platform default) and returns the one it replaces. This is the
// one process-wide hook: a message box is the outermost sink, like the terminal.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

} // namespace fwup
