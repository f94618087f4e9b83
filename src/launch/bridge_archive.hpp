#pragma once
// The bridge archive: the jar the game loads (last on its class path) to send its join and check
// requests to the launcher server and to ask the running launcher for a fresh token. Built from
// bridge/ at build time; the launcher installs exactly these bytes as "kestrova-bridge.jar".
// Immutable; safe to read from any thread.

#include <cstddef>
#include <span>

namespace kv {

std::span<const std::byte> bridge_archive();

}  // namespace kv
