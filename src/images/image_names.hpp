#pragma once
// The names of server pictures and of the files the picture cache keeps for them.
//
// For a picture N the cache holds "N.H.jpg", the picture re-encoded from the version whose list
// hash is H (signed decimal). While a new version is fetched it also holds, briefly, the
// downloaded file "N.download.T.E" (E: the server file's extension as the list spells it), its
// partial file "N.download.T.E.kvpart" and the JPEG being written, "N.H.jpg.X.tmp". T and X are
// random per fetch: two launchers, or two calls of one, fetch the same picture at once without
// writing into each other's files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class PictureFormat { png, jpeg, webp };

// The format a picture file's extension names, in any letter case: "png"; "jpg" or "jpeg";
// "webp". None for every other extension: such files are neither listed nor decoded.
std::optional<PictureFormat> picture_format(std::string_view extension);

// 1 to 100 bytes, each an ASCII letter or digit, "_", "-" or "."; never "..".
bool valid_image_key(std::string_view name);

// The file name (read as UTF-8, invalid bytes replaced) is `prefix` (the picture name and ".")
// followed by a decimal signed 64-bit integer (optional "+" or "-", at least one digit, in range)
// and ".jpg": a cached version of that picture.
bool image_name_filter(std::string_view prefix, std::string_view file_name);

// "N.H.jpg".
std::string cached_image_name(std::string_view name, std::int64_t hash);

// "N.download.T.E" with a fresh random T of 16 small letters (never digits, so that no hash
// of a longer picture name "N.download" can be read into it).
std::string download_file_name(std::string_view name, std::string_view extension);

// The file is one that the cache keeps for picture N: a cached version, or a download, partial
// download or JPEG being written that a fetch left behind. Only these forms count, so the files
// of a longer name that begins with N and "." (the name "a.b" for "a") are never taken for N's.
bool is_picture_file(std::string_view name, std::string_view file_name);

}  // namespace kv
