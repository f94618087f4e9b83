#pragma once
// A decoded picture: 8-bit RGB, rows top to bottom, no padding between rows. And the bounds every
// decoder checks against the picture's header before it allocates anything.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
};

// Server pictures are card backgrounds shown at 480 x 270. An 8K picture (7680 x 4320, 33.2
// megapixels) still passes, with room to spare; its RGB copy takes 120 MB, which is about what
// one picture may cost. Anything bigger is a mistake or an attack (a header that claims 100,000 x
// 100,000 pixels over a few bytes of data) and is refused before a byte is allocated. No side
// longer than 16,384 pixels either: the longest a WebP can have, and far beyond any card.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

// Throws kv::Error naming the size when width x height is empty or beyond the bounds above.
void check_picture_size(std::uint64_t width, std::uint64_t height);

// An image of that size with its pixels allocated (after check_picture_size).
RgbImage allocate_rgb_image(int width, int height);

}  // namespace kv
