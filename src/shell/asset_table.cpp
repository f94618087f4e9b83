/*
 * Looks up compiled-in assets by key in a sorted table and decompresses their brotli streams into
 * strings. find binary-searches the entries; load builds on it, hands the stored bytes to
 * brotli_decompress and adds the key to any error. content_type_for maps a key's extension to a
 * content type without touching the table.
 */
#include "shell/asset_table.hpp"

#include "core/error.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kv {

const AssetEntry* AssetTable::find(std::string_view key) const {
    // Binary search, correct only while entries_ stays sorted by key in the same order that
    // operator< on string_view gives.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the request; an unequal key there means the
    // request is absent.
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::load(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    try {
        return brotli_decompress(e->data, e->size);
    } catch (Error& err) {
        // The error gains the key, so a damaged entry can be traced; a missing key returns none
        // instead of throwing.
        throw std::move(err).context("asset " + std::string(key));
    }
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
    }};
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/a.b/c" has no extension. Matching
    // is case-sensitive: "/x.PNG" gets the fallback type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view ext = key.substr(dot);
        for (const auto& [e, type] : types)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

std::string brotli_decompress(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!st) throw Error("out of memory for the brotli decoder");
    std::string out;
    std::array<std::uint8_t, 64 * 1024> buf;
    const std::uint8_t* next_in = data;
    std::size_t avail_in = size;
    for (;;) {
        std::uint8_t* next_out = buf.data();
        std::size_t avail_out = buf.size();
        const auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out,
                                                     &next_out, nullptr);
        // Output is kept before the result is checked; NEEDS_MORE_OUTPUT simply loops again with
        // the buffer emptied.
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) throw Error("damaged brotli stream: bytes after its end");
            return out;
        }
        // All input is consumed, but the stream has not ended.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) throw Error("damaged brotli stream: truncated");
        if (r == BROTLI_DECODER_RESULT_ERROR)
            throw Error(std::string("damaged brotli stream: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
}

}  // namespace kv
