/*
 * Maps each picture name to its listed file, keeping only hashed entries directly in the images
 * folder whose extension picture_format accepts.
 */
#include "images/picture_index.hpp"

#include "images/image_names.hpp"

namespace kv {

PictureIndex build_picture_index(const proto::FileList& list) {
    const std::string folder = std::string(kImagesFolder) + "/";
    PictureIndex index;
    for (const auto& [path, hash] : list.files) {
        if (!path.starts_with(folder) || !hash) continue;
        const std::string_view rest = std::string_view(path).substr(folder.size());
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || rest.find('/') != std::string_view::npos) continue;
        if (!picture_format(rest.substr(dot + 1))) continue;
        // try_emplace keeps the first: of "images/a.png" and "images/a.jpg", whichever the list
        // yields first wins.
        index.try_emplace(std::string(rest.substr(0, dot)), ListedPicture{path, *hash});
    }
    return index;
}

}  // namespace kv
