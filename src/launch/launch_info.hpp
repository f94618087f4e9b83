#pragma once
// The line the progress dock shows while the game starts: version, memory and client size.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The memory setting (MiB) in ГБ: divided by 1024, one decimal, a whole number without its ".0",
// a comma for the point ("2" for 2048, "2,5" for 2560, "2,9" for 3000).
std::string memory_text(std::uint32_t ram_mib);

// "Minecraft {version} · ОЗУ {memory} ГБ", followed by " · клиент {size}" when the play's file
// lists named any bytes.
std::string launch_info_line(std::string_view version, std::uint32_t ram_mib, std::uint64_t list_bytes);

}  // namespace kv
