#pragma once
// The cache's JPEG: baseline, 8-bit, three components without chroma subsampling, quality 86
// (the standard's example quantisation tables scaled by 28 percent, one table per DQT segment),
// the standard's example Huffman tables, and a JFIF 1.02 header with aspect-ratio units,
// density 1:1 and no thumbnail.

#include "images/rgb_image.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv {

inline constexpr int kCardJpegQuality = 86;
inline constexpr std::size_t kJpegWriteBuffer = 8192;

// Takes the encoded bytes, at most kJpegWriteBuffer at a time; answers 0, or an errno value that
// ends the encoding. It must not throw (it is called from inside the encoder).
using JpegWriter = std::function<int(const std::uint8_t* data, std::size_t size)>;

// Throws kv::Error: the system's text for a writer's errno, else the encoder's message.
void encode_card_jpeg(const RgbImage& image, const JpegWriter& write);

}  // namespace kv
