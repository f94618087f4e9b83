/*
 * Builds the cache's file names for a picture and recognises them in a folder scan. Each private
 * parser takes the part after the picture name and its dot, strips known suffixes from the end and
 * tests what remains, so is_picture_file accepts a name only when one of the three whole forms
 * matches. download_file_name writes its token in the same 16-letter alphabet that
 * is_download_name checks.
 */
#include "images/image_names.hpp"

#include "core/text.hpp"
#include "proto/file_list.hpp"

#include <algorithm>
#include <random>

namespace kv {

namespace {

// Shared by the random download token and the hexadecimal temporary-file token.
constexpr std::size_t kTokenLength = 16;

bool all_of(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// 'a' to 'p' are exactly the sixteen letters download_file_name makes from a 4-bit value.
bool is_token_letter(char c) { return c >= 'a' && c <= 'p'; }

// Removes `suffix` from the end of `text`; false (and `text` unchanged) when it is not there.
bool strip_suffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return false;
    text.remove_suffix(suffix.size());
    return true;
}

// "H.jpg" with H a signed decimal.
bool is_version_name(std::string_view rest) {
    if (!strip_suffix(rest, ".jpg")) return false;
    return proto::hash_from_text(rest).has_value();
}

// "H.jpg.X.tmp": the JPEG being written (platform::TemporaryFile: 16 hexadecimal digits).
bool is_temporary_name(std::string_view rest) {
    // E.g. "7.jpg.00ff00ff00ff00ff.tmp": without ".tmp" the last 16 characters are the token, then
    // the dot goes and "7.jpg" must be a version name.
    if (!strip_suffix(rest, ".tmp") || rest.size() < kTokenLength + 1) return false;
    const std::string_view token = rest.substr(rest.size() - kTokenLength);
    rest.remove_suffix(kTokenLength);
    return all_of(token, is_hex_digit) && strip_suffix(rest, ".") && is_version_name(rest);
}

// "download.T.E" or "download.T.E.kvpart".
bool is_download_name(std::string_view rest) {
    // Result ignored: ".kvpart" is optional, so a finished download and its partial file both
    // pass.
    strip_suffix(rest, ".kvpart");
    constexpr std::string_view head = "download.";
    if (!rest.starts_with(head)) return false;
    rest.remove_prefix(head.size());
    // E.g. rest "abcdefghijklmnop.png": index 16 must be the dot and "png" an extension
    // picture_format accepts.
    if (rest.size() < kTokenLength + 1 || rest[kTokenLength] != '.') return false;
    return all_of(rest.substr(0, kTokenLength), is_token_letter) && picture_format(rest.substr(kTokenLength + 1)).has_value();
}

}  // namespace

std::optional<PictureFormat> picture_format(std::string_view extension) {
    const std::string lower = ascii_lower(extension);
    if (lower == "png") return PictureFormat::png;
    if (lower == "jpg" || lower == "jpeg") return PictureFormat::jpeg;
    if (lower == "webp") return PictureFormat::webp;
    return std::nullopt;
}

bool valid_image_key(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.find("..") != std::string_view::npos) return false;
    return all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

bool image_name_filter(std::string_view prefix, std::string_view file_name) {
    const std::string text = utf8_lossy(file_name);
    std::string_view rest = text;
    if (!rest.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    return is_version_name(rest);
}

std::string cached_image_name(std::string_view name, std::int64_t hash) {
    return std::string(name) + "." + std::to_string(hash) + ".jpg";
}

std::string download_file_name(std::string_view name, std::string_view extension) {
    std::random_device random;
    std::string token;
    while (token.size() < kTokenLength) {
        // Each random() value gives eight 4-bit groups, lowest first, each mapped to 'a' + 0..15;
        // two rounds fill the 16 letters.
        for (unsigned bits = random(), i = 0; i < 8; ++i, bits >>= 4) token += static_cast<char>('a' + (bits & 15));
    }
    return std::string(name) + ".download." + token + "." + std::string(extension);
}

bool is_picture_file(std::string_view name, std::string_view file_name) {
    // The size check keeps the index in range; with name "a", "ab.5.jpg" fails here.
    if (!file_name.starts_with(name) || file_name.size() <= name.size() || file_name[name.size()] != '.') return false;
    const std::string_view rest = file_name.substr(name.size() + 1);
    return is_version_name(rest) || is_temporary_name(rest) || is_download_name(rest);
}

}  // namespace kv
