#pragma once
// The environment the game starts with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kRefreshSecretVariable = "KV_REFRESH_SECRET";

// The launcher's own environment ("NAME=VALUE" entries) without the variables through which a
// user's Java options would reach the game ("_JAVA_OPTS", "_JAVA_OPTIONS", "JAVA_OPTS",
// "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", in any letter case), and with "KV_REFRESH_SECRET" set to
// the secret when there is one (replacing any value the launcher inherited, so the game cannot
// read a stale one first). The order of the other entries is kept.
std::vector<std::string> game_environment(const std::vector<std::string>& current_env,
                                          const std::optional<std::string>& secret);

}  // namespace kv
