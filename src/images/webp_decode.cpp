// WebP through libwebp: its calls return a status, so no jumps here.

#include "images/picture_decoders.hpp"

#include "core/error.hpp"

#include <webp/decode.h>

#include <string>

namespace kv {

namespace {

// Four libwebp statuses get their own text. Any other status is reported with its number.
Error webp_error(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return Error("недостаточно памяти");
        case VP8_STATUS_NOT_ENOUGH_DATA: return Error("файл WebP обрывается");
        case VP8_STATUS_UNSUPPORTED_FEATURE: return Error("неподдерживаемый вид WebP");
        case VP8_STATUS_BITSTREAM_ERROR: return Error("данные WebP повреждены или это не WebP");
        default: return Error("ошибка декодера WebP " + std::to_string(static_cast<int>(status)));
    }
}

}  // namespace

RgbImage decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    // WebPGetFeatures reads only the header, so a header claiming 100,000 x 100,000 is refused by
    // check_picture_size before allocate_rgb_image runs.
    if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK)
        throw webp_error(status);
    if (features.has_animation) throw Error("анимированный WebP не поддерживается");
    check_picture_size(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height));

    RgbImage image = allocate_rgb_image(features.width, features.height);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Error("несовместимая версия libwebp");
    config.output.colorspace = MODE_RGB;
    // libwebp decodes straight into image.pixels. The stride is width * 3 because RgbImage rows
    // have no padding. Example: 480 x 270 gives a stride of 1,440 and a size of 388,800.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = image.width * 3;
    config.output.u.RGBA.size = image.pixels.size();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // The decoder buffer is released on both paths. With external memory this leaves image.pixels
    // untouched.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw webp_error(status);
    return image;
}

}  // namespace kv
