/*
 * Parses host-and-port texts into a LauncherEndpoint, splitting at the last colon and checking the
 * host character by character; is_local_host builds on the same parser.
 */
#include "config/endpoint.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace kv {

namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

}  // namespace

std::optional<LauncherEndpoint> split_host_port(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;

    std::string_view host = trimmed;
    std::uint16_t port = kDefaultLauncherPort;
    if (const auto colon = trimmed.rfind(':'); colon != std::string_view::npos) {
        const auto parsed = parse_port(trimmed.substr(colon + 1));
        if (!parsed) return std::nullopt;
        port = *parsed;
        host = trimmed.substr(0, colon);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
    return LauncherEndpoint{std::string(host), port};
}

bool is_local_host(std::string_view text) {
    const auto endpoint = split_host_port(text);
    return endpoint && (endpoint->host == "localhost" || endpoint->host.starts_with("127."));
}

}  // namespace kv
