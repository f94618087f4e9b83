#include "launch/game_environment.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr std::array<std::string_view, 5> kJavaOptionVariables{"_JAVA_OPTS", "_JAVA_OPTIONS", "JAVA_OPTS",
                                                               "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The five names are ASCII, so ASCII letter case covers every spelling that differs only in case.
bool is_java_option(std::string_view name) {
    return std::any_of(kJavaOptionVariables.begin(), kJavaOptionVariables.end(),
                       [&](std::string_view v) { return ascii_iequals(name, v); });
}

}  // namespace

std::vector<std::string> game_environment(const std::vector<std::string>& current_env,
                                          const std::optional<std::string>& secret) {
    std::vector<std::string> out;
    out.reserve(current_env.size() + 1);
    for (const auto& entry : current_env) {
        const auto name = name_of(entry);
        if (is_java_option(name)) continue;
        if (secret && name == kRefreshSecretVariable) continue;
        out.push_back(entry);
    }
    if (secret) out.push_back(std::string(kRefreshSecretVariable) + "=" + *secret);
    return out;
}

}  // namespace kv
