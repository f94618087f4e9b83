#include "shell/app_handle.hpp"

#include "core/error.hpp"

#include <string>

namespace kv {

AppHandle::~AppHandle() { stop_runtime(); }

Runtime& AppHandle::runtime() {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
    return *runtime_;
}

void AppHandle::stop_runtime() {
    // Only a runtime that exists needs stopping; creating one here would be wasted work.
    // Destroying it here, not in this base's destructor, matters: tasks that never finished
    // are destroyed with it, and their unanswered invocations answer through the shell, which
    // must still be whole.
    if (runtime_) {
        runtime_->shutdown();
        runtime_.reset();
    }
}

void AppHandle::throw_loop_ended() { throw Error("the application has ended"); }

std::string no_window_text(std::string_view label) {
    return "window not found: a window with label `" + std::string(label) + "` does not exist";
}

std::string window_exists_text(std::string_view label) {
    return "a window with label `" + std::string(label) + "` already exists";
}

std::string tray_icon_exists_text(std::string_view id) {
    return "a tray icon with id `" + std::string(id) + "` already exists";
}

}  // namespace kv
