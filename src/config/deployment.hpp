#pragma once
// Values of the deployment: where the network's launcher server lives.
// Every default that names the launcher server is built from these two constants.

#include <string_view>

namespace kv {

// DNS name of the primary launcher server (first default preset and the default active host).
inline constexpr std::string_view kPrimaryLauncherHost = "launcher.kestrova.ru";

// Literal IPv4 address of the backup launcher server (second default preset).
inline constexpr std::string_view kBackupLauncherAddress = "203.0.113.10";

}  // namespace kv
