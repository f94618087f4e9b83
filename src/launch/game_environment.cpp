/*
 * Builds the game's environment from the launcher's own. Entries are copied in order, dropping the
 * Java option variables, any inherited refresh secret when a new one is given, and LC_ALL when the
 * character locale is not UTF-8. The replacement LC_ALL and the secret are then appended at the
 * end. character_locale finds the effective locale through value_of's exact-name lookup.
 */
#include "launch/game_environment.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr std::array<std::string_view, 5> kJavaOptionVariables{"_JAVA_OPTS", "_JAVA_OPTIONS", "JAVA_OPTS",
                                                               "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};
constexpr std::string_view kLocaleOverride = "LC_ALL";

// An entry without '=' is taken whole as its name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The five names are ASCII, so ASCII letter case covers every spelling that differs only in case.
bool is_java_option(std::string_view name) {
    return std::any_of(kJavaOptionVariables.begin(), kJavaOptionVariables.end(),
                       [&](std::string_view v) { return ascii_iequals(name, v); });
}

// The value of the first entry of that exact name; none when there is none.
std::optional<std::string_view> value_of(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        const std::string_view text(entry);
        // The size test guarantees the '=' position exists. Matching is exact, so "LANGUAGE=x"
        // does not answer for "LANG".
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
            return text.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string character_locale(const std::vector<std::string>& env) {
    // Empty values are passed over. Example: "LC_ALL=" with "LANG=ru_RU.UTF-8" gives
    // "ru_RU.UTF-8".
    for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const auto value = value_of(env, name);
        if (value && !value->empty()) return std::string(*value);
    }
    return "C";
}

std::vector<std::string> game_environment(const std::vector<std::string>& current_env,
                                          const std::optional<std::string>& secret) {
    const bool override_locale = !platform::locale_is_utf8(character_locale(current_env));
    std::vector<std::string> out;
    // The reserve leaves room for the two entries that may be appended.
    out.reserve(current_env.size() + 2);
    for (const auto& entry : current_env) {
        const auto name = name_of(entry);
        if (is_java_option(name)) continue;
        // Without a new secret, an inherited KV_REFRESH_SECRET passes through unchanged.
        if (secret && name == kRefreshSecretVariable) continue;
        // LC_ALL is dropped only when it will be replaced. The name comparison is case-sensitive.
        if (override_locale && name == kLocaleOverride) continue;
        out.push_back(entry);
    }
    if (override_locale) out.push_back(std::string(kLocaleOverride) + "=" + std::string(kGameLocale));
    if (secret) out.push_back(std::string(kRefreshSecretVariable) + "=" + *secret);
    return out;
}

}  // namespace kv
