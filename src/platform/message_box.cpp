/*
 * Sends every message box to one mutex-guarded, process-wide handler, or to the platform default
 * when none is installed.
 */
#include "platform/message_box.h"

#include <mutex>

namespace fwup {

void showDefaultMessageBox(const MessageBoxRequest& request); // message_box_<os>.cpp

namespace {

std::mutex handlerMutex;
MessageBoxHandler installedHandler;

} // namespace

void showMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        // The handler is copied under the lock and called outside it, so it may block or install
        // another without deadlock.
        handler = installedHandler;
    }
    if (handler)
        handler(request);
    else
        showDefaultMessageBox(request);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(handlerMutex);
    std::swap(installedHandler, handler);
    return handler;
}

} // namespace fwup
