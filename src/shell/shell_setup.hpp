#pragma once
// Everything the application registers with a shell before the event loop runs.

#include "shell/app_context.hpp"
#include "shell/invocation.hpp"
#include "shell/run_event.hpp"

#include <functional>

namespace kv {

class AppHandle;

struct ShellSetup {
    AppContext context;
    // Every command a page invokes (on the first thread).
    CommandHandler commands;
    // Called once on the first thread when the loop is ready, before any window exists.
    // An exception ends the loop: a shell without its first window is of no use.
    std::function<void(AppHandle&)> setup;
    // Called on the first thread for every run event.
    std::function<RunDecision(AppHandle&, const RunEvent&)> on_run_event;
};

}  // namespace kv
