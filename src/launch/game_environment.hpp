#pragma once
// The environment the game starts with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kRefreshSecretVariable = "KV_REFRESH_SECRET";

// The locale the game gets when the launcher's own would not let Java read its command line.
inline constexpr std::string_view kGameLocale = "C.UTF-8";

// The name of the locale whose character set a program started with `env` ("NAME=VALUE" entries)
// takes: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty; "C" when none is.
std::string character_locale(const std::vector<std::string>& env);

// The launcher's own environment ("NAME=VALUE" entries) without the variables through which a
// user's Java options would reach the game ("_JAVA_OPTS", "_JAVA_OPTIONS", "JAVA_OPTS",
// "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", in any letter case), and with "KV_REFRESH_SECRET" set to
// the secret when there is one (replacing any value the launcher inherited, so the game cannot
// read a stale one first). The order of the other entries is kept.
//
// Java decodes its class path, its arguments and the paths it opens by the locale's character
// set: in a locale that is not UTF-8 (no LANG at all gives the ASCII "C" locale) a client folder
// named in Cyrillic makes it fail to find its main class. So when the character locale of the
// environment is not a UTF-8 one, the game gets LC_ALL=C.UTF-8 in place of any LC_ALL it had.
std::vector<std::string> game_environment(const std::vector<std::string>& current_env,
                                          const std::optional<std::string>& secret);

}  // namespace kv
