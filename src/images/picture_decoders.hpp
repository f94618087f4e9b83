#pragma once
// Decoders of the three picture formats into 8-bit RGB: a transparent picture loses its alpha
// channel (not blended onto a colour), a grey one becomes RGB, 16-bit channels are scaled down.
//
// Every decoder reads the picture's size from its header first and refuses one beyond
// check_picture_size before it allocates the pixels; the libraries' own limits (chunk sizes,
// memory, scans) bound the rest. A failure throws kv::Error with the decoder's message and
// never touches the process otherwise: the libraries' jumps out of an error stay inside each
// decoder's own file. Thread-safe: each call has its own decoder state.

#include "images/image_names.hpp"
#include "images/rgb_image.hpp"

#include <cstdint>
#include <span>

namespace kv {

RgbImage decode_png(std::span<const std::uint8_t> bytes);
RgbImage decode_jpeg(std::span<const std::uint8_t> bytes);
RgbImage decode_webp(std::span<const std::uint8_t> bytes);

// The decoder of `format`.
RgbImage decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format);

}  // namespace kv
