#pragma once
// The target of every launcher-server request, and the one parser of host-and-port texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::uint16_t kDefaultLauncherPort = 7241;

struct LauncherEndpoint {
    std::string host;  // a host name or a dotted IPv4 address
    std::uint16_t port = kDefaultLauncherPort;

    // "host:port", the address text used in messages and for connecting.
    std::string address() const { return host + ":" + std::to_string(port); }
    bool operator==(const LauncherEndpoint&) const = default;
};

// Host and port of a launcher-server address such as "example.org:7241" or "10.0.0.1".
// White space around the text is ignored; the port is taken after the last ":" (7241 when
// there is no ":"); the host may hold only ASCII letters, digits, "-" and ".". Anything else
// (IPv6 addresses included) gives none.
std::optional<LauncherEndpoint> split_host_port(std::string_view text);

// True when the text parses as an address whose host is "localhost" or begins with "127.".
bool is_local_host(std::string_view text);

}  // namespace kv
