/*
 * Installs a handler that stores each request under a mutex and puts the earlier handler back on
 * destruction, so captures nest last in, first out.
 */
#pragma once

#include "platform/message_box.h"

#include <mutex>
#include <vector>

namespace fwup::test {

// Records every message box shown while it lives, instead of showing it.
class MessageCapture {
public:
    MessageCapture() {
        previous_ = setMessageBoxHandler([this](const MessageBoxRequest& request) {
            std::lock_guard lock(mutex_);
            shown_.push_back(request);
        });
    }
    ~MessageCapture() { setMessageBoxHandler(std::move(previous_)); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // Returns a copy, so it can be read while other threads still add requests.
    std::vector<MessageBoxRequest> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> shown_;
    MessageBoxHandler previous_;
};

} // namespace fwup::test
