#pragma once
// The pictures the launcher server offers: its "images" folder list read into name -> file.

#include "proto/file_list.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace kv {

struct ListedPicture {
    std::string server_path;  // "images/lobby.PNG"
    std::int64_t hash = 0;    // the list's hash: names the version, never checked against the bytes
    bool operator==(const ListedPicture&) const = default;
};

// Picture name (file name without its last extension, letter case kept) -> its file.
using PictureIndex = std::map<std::string, ListedPicture, std::less<>>;

inline constexpr std::string_view kImagesFolder = "images";

// Takes the entries "images/R" where R has a "." and no further "/", its extension (after the
// last ".") is png, jpg, jpeg or webp in any letter case, and a hash is listed. Walked in the
// list's order, so of two files of one name the one whose path sorts first stays.
PictureIndex build_picture_index(const proto::FileList& list);

}  // namespace kv
