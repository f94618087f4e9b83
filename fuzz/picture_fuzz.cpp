// Server pictures: bytes downloaded from the launcher server, decoded by the decoder that the file's
// extension names (the first input byte chooses it here). Whatever the bytes, a picture either
// fails with an error or becomes an image whose pixels match its size within the decoders' bounds;
// libFuzzer's memory and time limits catch a bomb that gets past them. (What follows the decode,
// the scale to the card and the JPEG, is our own arithmetic over a bounded image.)

#include "core/error.hpp"
#include "fuzz_support.hpp"
#include "images/picture_decoders.hpp"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr kv::PictureFormat kFormats[] = {kv::PictureFormat::png, kv::PictureFormat::jpeg, kv::PictureFormat::webp};
    kv::RgbImage image;
    try {
        image = kv::decode_picture(std::span(data + 1, size - 1), kFormats[data[0] % 3]);
    } catch (const kv::Error&) {
        return 0;
    }
    KV_FUZZ_CHECK(image.width > 0 && image.height > 0);
    KV_FUZZ_CHECK(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 3);
    return 0;
}
