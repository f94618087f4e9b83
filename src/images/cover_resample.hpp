#pragma once
// Scaling a picture to cover the card size and cutting out its middle.
//
// Scale: ratio = max(480 / width, 270 / height) in double precision; the scaled width and
// height are width * ratio and height * ratio rounded to the nearest integer, halves away from
// zero, each at least 1. Crop: when scaled height * 480 > scaled width * 270 the rows from
// (scaled height - 270) / 2 (integer division) are kept, else the columns from
// (scaled width - 480) / 2.
//
// The resample is Lanczos with radius 3 (sinc(x) * sinc(x / 3) for |x| < 3), widened by the
// scale factor when shrinking: output pixel i of a side scaled from S to D samples the source
// around (i + 0.5) * S / D - 0.5, at every source pixel closer than 3 * max(S / D, 1), with weights
// normalised to sum 1 over the pixels inside the picture; the two sides are filtered one after the
// other in single precision and the result is rounded to the nearest integer and clamped to
// 0..255. Only the pixels that survive the crop are ever computed, so a 16,384 x 1 picture (scaled
// to 4,423,680 x 270) costs no more than any other.

#include "images/rgb_image.hpp"

#include <cstdint>

namespace kv {

inline constexpr int kCoverWidth = 480;
inline constexpr int kCoverHeight = 270;

struct CoverPlan {
    std::int64_t scaled_width = 0;
    std::int64_t scaled_height = 0;
    std::int64_t left = 0;  // first kept column of the scaled picture
    std::int64_t top = 0;   // first kept row
    bool operator==(const CoverPlan&) const = default;
};

CoverPlan plan_cover(int width, int height);

// The window of `out_width` x `out_height` pixels at (left, top) of the picture scaled to
// scaled_width x scaled_height. The window lies inside the scaled picture.
RgbImage resample_window(const RgbImage& image, std::int64_t scaled_width, std::int64_t scaled_height,
                         std::int64_t left, std::int64_t top, int out_width, int out_height);

// The picture scaled to cover 480 x 270 and cropped to exactly that.
RgbImage cover_card(const RgbImage& image);

}  // namespace kv
