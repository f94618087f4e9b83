/*
 * Enforces the picture size bounds and allocates RGB images of three bytes per pixel within them.
 */
#include "images/rgb_image.hpp"

#include "core/error.hpp"

#include <string>

namespace kv {

void check_picture_size(std::uint64_t width, std::uint64_t height) {
    const std::string size = std::to_string(width) + " × " + std::to_string(height);
    if (width == 0 || height == 0) throw Error("пустая картинка " + size);
    // The pixel product is tested only once both sides are within kMaxPictureSide, by
    // short-circuit.
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        throw Error("картинка " + size + " больше допустимой (сторона до " + std::to_string(kMaxPictureSide) +
                    ", всего до " + std::to_string(kMaxPicturePixels / 1'000'000) + " мегапикселей)");
}

RgbImage allocate_rgb_image(int width, int height) {
    // Checked again here; a negative int cast to uint64 becomes huge and is rejected as too large.
    check_picture_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return image;
}

}  // namespace kv
