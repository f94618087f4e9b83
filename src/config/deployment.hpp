#pragma once
// Values of the deployment: where the network's launcher server and web site live.
// Every default that names the launcher server is built from the first two constants.

#include <string_view>

namespace kv {

// DNS name of the primary launcher server (first default preset and the default active host).
inline constexpr std::string_view kPrimaryLauncherHost = "launcher.kestrova.ru";

// Literal IPv4 address of the backup launcher server (second default preset).
inline constexpr std::string_view kBackupLauncherAddress = "203.0.113.10";

// Origin (scheme and host) of the network's web site. The bridge archive's build reads this line
// too (bridge/CMakeLists.txt), for the players' picture addresses inside the game.
inline constexpr std::string_view kWebSiteOrigin = "https://kestrova.ru";

}  // namespace kv
