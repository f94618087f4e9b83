/*
 * Backs the process-wide token map. Each member holds the one mutex for its whole body, and find
 * returns a copy, so no reference into the map outlives the lock.
 */
#include "account/session_tokens.hpp"

namespace kv {

void SessionTokens::remember(std::string_view name, std::string_view token) {
    std::lock_guard lock(mutex_);
    tokens_.insert_or_assign(std::string(name), std::string(token));
}

std::optional<std::string> SessionTokens::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(name);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

void SessionTokens::forget(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto it = tokens_.find(name); it != tokens_.end()) tokens_.erase(it);
}

SessionTokens& session_tokens() {
    // A function-local static, built on the first call and shared by every later one.
    static SessionTokens tokens;
    return tokens;
}

void remember_session(std::string_view name, std::string_view token) { session_tokens().remember(name, token); }

}  // namespace kv
