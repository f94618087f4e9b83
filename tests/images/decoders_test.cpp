// The three decoders: every colour form each format has, and files that are wrong in the ways a
// server (or an attacker) can make them wrong.

#include "images/picture_decoders.hpp"
#include "images/picture_fixtures.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kv {
namespace {

using test::bytes_of;
using test::pattern_image;

std::string decode_error(const std::string& bytes, PictureFormat format) {
    try {
        decode_picture(bytes_of(bytes), format);
    } catch (const Error& e) {
        return e.display();
    }
    return "";
}

// The largest difference of any sample.
int max_difference(const RgbImage& a, const RgbImage& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

TEST(PngDecoder, EveryColourFormBecomesEightBitRgb) {
    const RgbImage rgb = pattern_image(7, 5);
    // The same picture in each colour form, built from the RGB samples.
    std::vector<std::uint8_t> rgba, rgb16, grey, grey_alpha;
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], static_cast<std::uint8_t>(i)});
        for (int c = 0; c < 3; ++c)  // 16-bit samples whose low byte must not spill into the result
            rgb16.insert(rgb16.end(), {rgb.pixels[i + c], static_cast<std::uint8_t>(0x7f)});
        grey.push_back(rgb.pixels[i]);
        grey_alpha.insert(grey_alpha.end(), {rgb.pixels[i], 0});
    }
    auto grey_as_rgb = [&] {
        RgbImage out = allocate_rgb_image(7, 5);
        for (std::size_t i = 0; i < grey.size(); ++i) out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = grey[i];
        return out;
    };
    struct Case {
        const char* what;
        test::PngSpec spec;
        RgbImage expected;
    } cases[] = {
        {"rgb", {7, 5, PNG_COLOR_TYPE_RGB, 8, false, rgb.pixels}, rgb},
        {"rgb interlaced", {7, 5, PNG_COLOR_TYPE_RGB, 8, true, rgb.pixels}, rgb},
        {"rgba: alpha dropped, colour kept", {7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rgba}, rgb},
        {"16-bit rgb", {7, 5, PNG_COLOR_TYPE_RGB, 16, false, rgb16}, rgb},
        {"grey", {7, 5, PNG_COLOR_TYPE_GRAY, 8, false, grey}, grey_as_rgb()},
        {"grey and alpha", {7, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, grey_alpha}, grey_as_rgb()},
    };
    for (const Case& c : cases) {
        const RgbImage out = decode_png(bytes_of(test::encode_png(c.spec)));
        ASSERT_EQ(out.width, 7) << c.what;
        ASSERT_EQ(out.height, 5) << c.what;
        // 16 to 8 bits rounds: 0xAB7F is 171.498 of 255, so it stays 0xAB.
        EXPECT_EQ(out.pixels, c.expected.pixels) << c.what;
    }
}

TEST(PngDecoder, PaletteWithTransparencyAndPackedGrey) {
    test::PngSpec palette{3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {2, 0, 1}};
    palette.palette = {{10, 20, 30}, {40, 50, 60}, {250, 0, 5}};
    palette.palette_alpha = {0, 128, 255};
    EXPECT_EQ(decode_png(bytes_of(test::encode_png(palette))).pixels,
              (std::vector<std::uint8_t>{250, 0, 5, 10, 20, 30, 40, 50, 60}));

    // Two-bit grey: levels 0..3 stretch to 0, 85, 170, 255.
    const test::PngSpec packed{4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {0b00011011}};
    EXPECT_EQ(decode_png(bytes_of(test::encode_png(packed))).pixels,
              (std::vector<std::uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
}

TEST(JpegDecoder, ColourGreyAndProgressive) {
    const RgbImage smooth = [] {
        RgbImage image = allocate_rgb_image(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                std::uint8_t* p = image.row(y) + x * 3;
                p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(y * 5), p[2] = 128;
            }
        return image;
    }();
    for (const test::JpegSpec spec : {test::JpegSpec{}, test::JpegSpec{.progressive = true}}) {
        const RgbImage out = decode_jpeg(bytes_of(test::encode_jpeg(smooth, spec)));
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 48);
        EXPECT_LE(max_difference(out, smooth), 12) << spec.progressive;
    }
    const RgbImage grey = decode_jpeg(bytes_of(test::encode_jpeg(smooth, {.grey = true})));
    ASSERT_EQ(grey.pixels.size(), smooth.pixels.size());
    for (std::size_t i = 0; i < grey.pixels.size(); i += 3) {
        EXPECT_EQ(grey.pixels[i], grey.pixels[i + 1]);
        EXPECT_EQ(grey.pixels[i], grey.pixels[i + 2]);
    }
}

TEST(WebpDecoder, LosslessLossyAndAlpha) {
    const RgbImage image = pattern_image(33, 17);
    EXPECT_EQ(decode_webp(bytes_of(test::encode_webp(image, true))).pixels, image.pixels);
    const RgbImage lossy = decode_webp(bytes_of(test::encode_webp(image, false)));
    EXPECT_EQ(lossy.width, 33);
    EXPECT_EQ(lossy.height, 17);

    // Nearly transparent pixels keep their colour: alpha is dropped, not blended. (The encoder
    // itself may change the colour of wholly transparent ones.)
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {200, 10, 10, 1});
    const RgbImage out = decode_webp(bytes_of(test::encode_webp_rgba(rgba, 2, 2)));
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{200, 10, 10, 200, 10, 10, 200, 10, 10, 200, 10, 10}));
}

// A JPEG whose frame header claims another size.
std::string jpeg_with_size(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = test::encode_jpeg(pattern_image(16, 16));
    const std::size_t sof = jpeg.find("\xff\xc0");
    jpeg[sof + 5] = static_cast<char>(height >> 8), jpeg[sof + 6] = static_cast<char>(height & 0xff);
    jpeg[sof + 7] = static_cast<char>(width >> 8), jpeg[sof + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

// A lossless WebP whose header claims 16,384 x 16,384 (the largest its 14-bit fields hold).
std::string webp_claiming_largest_size() {
    std::string webp = test::encode_webp(pattern_image(4, 4), true);
    const std::size_t vp8l = webp.find("VP8L");
    // Signature byte 0x2f, then width - 1 and height - 1 in 14 bits each, alpha and version.
    webp[vp8l + 9] = static_cast<char>(0xff);
    webp[vp8l + 10] = static_cast<char>(0xff);
    webp[vp8l + 11] = static_cast<char>(0xff);
    webp[vp8l + 12] = static_cast<char>((webp[vp8l + 12] & 0xf0) | 0x0f);
    return webp;
}

TEST(Decoders, RefuseWhatIsNotWhatItsNameSaysTruncatedOrAbsurd) {
    const RgbImage image = pattern_image(40, 30);
    const std::string png = test::encode_png(image);
    const std::string jpeg = test::encode_jpeg(image);
    const std::string webp = test::encode_webp(image, false);
    const std::string tiny_idat = test::png_chunk("IDAT", test::zlib_compress(std::string(64, '\0')));
    struct Case {
        const char* what;
        std::string bytes;
        PictureFormat format;
        std::string error;  // the whole message, or its beginning when it ends in "*"
    } cases[] = {
        {"png named jpeg", png, PictureFormat::jpeg, "Not a JPEG file: starts with 0x89 0x50"},
        {"jpeg named png", jpeg, PictureFormat::png, "Not a PNG file"},
        {"png named webp", png, PictureFormat::webp, "данные WebP повреждены или это не WebP"},
        {"empty png", "", PictureFormat::png, "файл обрывается"},
        {"empty jpeg", "", PictureFormat::jpeg, "Empty input file"},
        {"empty webp", "", PictureFormat::webp, "файл WebP обрывается"},
        {"png cut in its pixels", png.substr(0, png.size() / 2), PictureFormat::png, "файл обрывается"},
        {"jpeg cut in its pixels", jpeg.substr(0, jpeg.size() / 2), PictureFormat::jpeg, "Premature end of JPEG file"},
        {"webp cut in its pixels", webp.substr(0, webp.size() / 2), PictureFormat::webp, "файл WebP обрывается"},
        {"png header of 100,000 x 100,000", test::png_header(100000, 100000) + tiny_idat, PictureFormat::png,
         "Invalid IHDR data: Image width exceeds user limit in IHDR"},
        {"png of 16,384 x 16,384", test::png_header(16384, 16384) + tiny_idat, PictureFormat::png,
         "картинка 16384 × 16384 больше допустимой (сторона до 16384, всего до 40 мегапикселей)"},
        {"png of no height", test::png_header(10, 0) + tiny_idat, PictureFormat::png, "Invalid IHDR data: Image height is zero in IHDR"},
        {"jpeg of 65,000 x 65,000", jpeg_with_size(65000, 65000), PictureFormat::jpeg,
         "картинка 65000 × 65000 больше допустимой*"},
        {"webp of 16,384 x 16,384", webp_claiming_largest_size(), PictureFormat::webp,
         "картинка 16384 × 16384 больше допустимой*"},
    };
    for (const Case& c : cases) {
        const std::string error = decode_error(c.bytes, c.format);
        if (c.error.ends_with("*"))
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.what << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.what;
    }
}

// 2 GiB of pixels in 2 MB of file: refused from its header, before anything is inflated.
TEST(Decoders, DecompressionBombFailsInBoundedMemory) {
    const std::uint32_t side = 16384;  // 16-bit RGBA: (1 + 16384 * 8) * 16384 bytes inflated
    const std::string bomb = test::png_header(side, side, PNG_COLOR_TYPE_RGB_ALPHA, 16) +
                             test::png_chunk("IDAT", test::zeros_zlib_stream(2049)) + test::png_chunk("IEND", "");
    ASSERT_LT(bomb.size(), 4u << 20);
    std::string error;
    const auto growth = test::peak_growth_kib([&] { error = decode_error(bomb, PictureFormat::png); });
    EXPECT_TRUE(error.starts_with("картинка 16384 × 16384 больше допустимой")) << error;
    EXPECT_LT(growth, 64u * 1024) << "KiB";
}

// Text chunks are not pictures: a picture that carries them decodes in the memory of its pixels,
// whether one chunk inflates to a gigabyte or each of a hundred stays just below any per-chunk
// bound and all of them together would make the gigabyte.
TEST(Decoders, CompressedTextBombsAreSkipped) {
    const RgbImage image = pattern_image(8, 8);
    const std::string png = test::encode_png(image);
    const std::size_t idat = png.find("IDAT") - 4;
    auto text_chunks = [](int count, const std::string& stream) {
        std::string chunks;
        for (int i = 0; i < count; ++i)
            chunks += test::png_chunk("zTXt", "Comment" + std::to_string(i) + std::string("\0\0", 2) + stream);
        return chunks;
    };
    const struct {
        const char* what;
        std::string chunks;
    } cases[] = {
        {"one chunk of 1 GiB", text_chunks(1, test::zeros_zlib_stream(1024))},
        {"128 chunks of 7 MiB", text_chunks(128, test::zlib_compress(std::string(7 << 20, 'a')))},
    };
    for (const auto& c : cases) {
        const std::string bytes = png.substr(0, idat) + c.chunks + png.substr(idat);
        RgbImage out;
        const auto growth = test::peak_growth_kib([&] { out = decode_png(bytes_of(bytes)); });
        EXPECT_EQ(out.pixels, image.pixels) << c.what;
        EXPECT_LT(growth, 64u * 1024) << c.what << ": KiB";
    }
}

// The decoder must not reserve what a chunk's length field claims before it has read a byte of
// it: untouched, such a reservation costs no memory here, but it fails where memory is committed
// as it is reserved, and each picture would take gigabytes of address space. Each chunk type
// below claims two gigabytes in a picture that ends with the chunk's first bytes.
TEST(Decoders, ChunkLengthsAreNotReservedBeforeTheirBytesArrive) {
    const std::string png = test::encode_png(pattern_image(8, 8));
    const std::string before_pixels = png.substr(0, png.find("IDAT") - 4);
    const std::string claimed_length("\x7f\xff\xff\xf0", 4);
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "prVt"}) {
        std::string error;
        const auto growth = test::peak_mapping_growth_kib(
            [&] { error = decode_error(before_pixels + claimed_length + type + "Comment", PictureFormat::png); });
        EXPECT_TRUE(error.starts_with("файл обрывается")) << type << ": " << error;
        EXPECT_LT(growth, 256u * 1024) << type << ": KiB";
    }
}

}  // namespace
}  // namespace kv
