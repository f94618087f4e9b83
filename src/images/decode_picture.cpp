#include "images/picture_decoders.hpp"

namespace kv {

RgbImage decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format) {
    switch (format) {
        case PictureFormat::png: return decode_png(bytes);
        case PictureFormat::jpeg: return decode_jpeg(bytes);
        case PictureFormat::webp: return decode_webp(bytes);
    }
    return decode_png(bytes);  // not reached: the switch names every format
}

}  // namespace kv
