#pragma once
// The variable-length integer of the game's wire format: 7 bits per byte, least significant
// group first, the top bit of every byte but the last set.

#include <cstdint>
#include <string>

namespace kv {

// A VarInt never takes more than five bytes on the wire.
inline constexpr int kMaxVarIntBytes = 5;

// Appends `value` (taken as unsigned 32-bit) to `out`.
void write_varint(std::uint32_t value, std::string& out);

}  // namespace kv
