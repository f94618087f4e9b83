#pragma once
// The pages and pictures compiled into the program.
//
// A build step compresses every file of a page folder with brotli and generates a source file
// holding a sorted table of (key, compressed bytes); the key is the file's path inside the folder
// with a leading "/". The shell serves a page request by its exact key, decompressed, with the
// content type its extension implies. Immutable after start; safe to read from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

struct AssetEntry {
    std::string_view key;                // "/index.html"
    const unsigned char* data = nullptr; // brotli stream
    std::size_t size = 0;
};

class AssetTable {
public:
    // The entries must be sorted by key (the generator writes them so).
    constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The entry with exactly this key; none for anything else (no case folding, no "/" -> index).
    const AssetEntry* find(std::string_view key) const;
    // The decompressed bytes of the entry with exactly this key. Throws kv::Error when the stored
    // stream is damaged (a build fault).
    std::optional<std::string> load(std::string_view key) const;

    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// The content type of a served file, by the extension of its key.
std::string_view content_type_for(std::string_view key);

// Decompresses one brotli stream. Throws kv::Error when it is damaged.
std::string brotli_decompress(const unsigned char* data, std::size_t size);

// The launcher's own pages (the folder ui/).
const AssetTable& ui_assets();

}  // namespace kv
