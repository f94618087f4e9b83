/*
 * Encodes an unsigned 32-bit value as a VarInt: 300 becomes 0xAC then 0x02.
 */
#include "mcping/varint.hpp"

namespace kv {

void write_varint(std::uint32_t value, std::string& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

}  // namespace kv
