#pragma once
// The freshest session token of each account obtained in this run: kept in memory only, never
// written to disk.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Thread-safe: every member may be called from any thread. Lock order: never take the
// configuration lock while holding this one.
class SessionTokens {
public:
    // Records `token` for `name` (exact name), replacing any earlier token of that name.
    void remember(std::string_view name, std::string_view token);
    std::optional<std::string> find(std::string_view name) const;
    // Removes the entry of that exact name, if any.
    void forget(std::string_view name);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> tokens_;
};

// The one map of the process, created empty on first use.
SessionTokens& session_tokens();

// Records a fresh token of an account in the process-wide map.
void remember_session(std::string_view name, std::string_view token);

}  // namespace kv
