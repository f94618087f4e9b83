#pragma once
// The target of every launcher-server request.

#include <cstdint>
#include <string>

namespace kv {

inline constexpr std::uint16_t kDefaultLauncherPort = 7241;

struct LauncherEndpoint {
    std::string host;  // a host name or a dotted IPv4 address
    std::uint16_t port = kDefaultLauncherPort;

    // "host:port", the address text used in messages and for connecting.
    std::string address() const { return host + ":" + std::to_string(port); }
    bool operator==(const LauncherEndpoint&) const = default;
};

}  // namespace kv
