/*
 * Formats the memory setting and client size for the line shown while the game starts.
 */
#include "launch/launch_info.hpp"

#include "update/progress_text.hpp"

#include <algorithm>

namespace kv {

std::string memory_text(std::uint32_t ram_mib) {
    std::string text = one_decimal(static_cast<double>(ram_mib) / 1024.0);
    // Each ".0" is removed, so 2048 MiB, formatted as "2.0", becomes "2".
    for (std::size_t at; (at = text.find(".0")) != std::string::npos;) text.erase(at, 2);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string launch_info_line(std::string_view version, std::uint32_t ram_mib, std::uint64_t list_bytes) {
    std::string line = "Minecraft " + std::string(version) + " · ОЗУ " + memory_text(ram_mib) + " ГБ";
    if (list_bytes != 0) line += " · клиент " + format_size(list_bytes);
    return line;
}

}  // namespace kv
