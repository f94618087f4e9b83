#pragma once
// Zip archives built in the test with the same library the launcher reads them with, plus a few
// byte patches for the faults a writer would never produce on its own.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace kv::test {

struct ZipEntry {
    std::string name;
    std::string data;
    bool store = false;  // stored instead of deflated
    // The system the entry's attributes come from and the attributes themselves (a Unix mode
    // sits in their upper 16 bits); none: the library's default.
    std::optional<std::pair<zip_uint8_t, zip_uint32_t>> attributes{};
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) throw std::runtime_error("zip_file_add failed: " + entry.name);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (entry.attributes)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, entry.attributes->first,
                                             entry.attributes->second);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Offsets of every occurrence of a 4-byte little-endian record signature.
inline std::vector<std::size_t> find_records(const std::string& bytes, std::uint32_t signature) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        std::uint32_t value = 0;
        for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        if (value == signature) found.push_back(i);
    }
    return found;
}

inline void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;

// Sets a field of the single entry in both its local and its central header.
inline void patch_both_headers(std::string& bytes, std::size_t local_offset, std::size_t central_offset,
                               std::uint16_t value) {
    for (auto at : find_records(bytes, kLocalHeader)) put16(bytes, at + local_offset, value);
    for (auto at : find_records(bytes, kCentralHeader)) put16(bytes, at + central_offset, value);
}

}  // namespace kv::test
