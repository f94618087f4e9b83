// PNG through libpng. libpng reports errors by a longjmp back to a setjmp of ours; the jump must
// cross no C++ object with a destructor, so every step that can fail runs in a small function
// that holds nothing but plain values, and everything that owns memory lives in PngDecoder,
// outside those functions.

#include "images/picture_decoders.hpp"

#include "core/error.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kv {

namespace {

// Ancillary chunks (text, colour profiles, times) are never needed: all but the transparency are
// read past and never stored. Stored, a text chunk gets a buffer of the length its header claims
// before a byte of it arrives (two gigabytes for a few bytes of file), and a hundred compressed
// ones of a few kilobytes each inflate to a gigabyte kept until the decode ends. What is still
// stored is bounded all the same.
constexpr png_alloc_size_t kChunkMemoryLimit = 8u << 20;
constexpr png_uint_32 kChunkCountLimit = 128;

struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;
};

struct PngDecoder {
    explicit PngDecoder(std::span<const std::uint8_t> bytes) : input{bytes.data(), bytes.size()} {}
    ~PngDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;
    char message[512] = "";
    char warning[256] = "";  // the first one: libpng names the fault of a header in a warning first
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
    if (decoder->warning[0])
        std::snprintf(decoder->message, sizeof decoder->message, "%.200s: %s", text, decoder->warning);
    else
        std::snprintf(decoder->message, sizeof decoder->message, "%s", text);
    png_longjmp(png, 1);
}

// Not printed: a damaged ancillary chunk is skipped, and what a warning says is kept in case an
// error follows it.
void on_warning(png_structp png, png_const_charp text) {
    auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
    if (!decoder->warning[0]) std::snprintf(decoder->warning, sizeof decoder->warning, "%s", text);
}

void read_input(png_structp png, png_bytep out, std::size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (input->size - input->offset < length) png_error(png, "файл обрывается");
    std::memcpy(out, input->data + input->offset, length);
    input->offset += length;
}

// Reads the header and sets up the conversion to 8-bit RGB. False when libpng failed.
bool read_header(PngDecoder& d, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_user_limits(d.png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(d.png, kChunkMemoryLimit);
    png_set_chunk_cache_max(d.png, kChunkCountLimit);
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(d.png, &d.input, read_input);
    png_read_info(d.png, d.info);
    width = png_get_image_width(d.png, d.info);
    height = png_get_image_height(d.png, d.info);
    const int color = png_get_color_type(d.png, d.info);
    if (png_get_bit_depth(d.png, d.info) == 16) png_set_scale_16(d.png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (color == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(d.png);
    // Expanding a palette turns its transparency into an alpha channel too: dropped as well.
    if ((color & PNG_COLOR_MASK_ALPHA) || png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_strip_alpha(d.png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d.png);
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    return true;
}

bool read_rows(PngDecoder& d, png_bytepp rows) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_read_image(d.png, rows);
    return true;
}

}  // namespace

RgbImage decode_png(std::span<const std::uint8_t> bytes) {
    PngDecoder d(bytes);
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
    if (d.png) d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) throw Error("недостаточно памяти");

    png_uint_32 width = 0, height = 0;
    if (!read_header(d, width, height)) throw Error(d.message);
    check_picture_size(width, height);
    if (png_get_rowbytes(d.png, d.info) != static_cast<std::size_t>(width) * 3)
        throw Error("неожиданный формат строк PNG");  // the transforms above always give RGB

    RgbImage image = allocate_rgb_image(static_cast<int>(width), static_cast<int>(height));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.row(static_cast<int>(y));
    if (!read_rows(d, rows.data())) throw Error(d.message);
    return image;
}

}  // namespace kv
