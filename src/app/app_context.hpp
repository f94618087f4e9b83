#pragma once
// The application context: identity, version, default window icon and pages, built once at
// start-up and handed to the shell.

#include "shell/app_context.hpp"

#include <functional>

namespace kv {

inline constexpr const char* kAppVersion = "0.1.0";

// Builds the context around the compiled-in pages. No failure of its own: an unreadable icon
// leaves the context without one.
AppContext app_context(const AssetTable& assets);

// Parses "major.minor.patch"; throws kv::Error for anything else.
SemVer parse_semver(std::string_view text);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. False when the
// thread could not be created (the work did not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace kv
