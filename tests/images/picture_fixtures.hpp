#pragma once
// Pictures the image tests make for themselves: encoded with the libraries' own encoders, or put
// together chunk by chunk where a file must be wrong in one exact way (a header that lies about
// its size, a stream that inflates to gigabytes).

#include "images/rgb_image.hpp"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <jpeglib.h>
#include <csetjmp>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::test {

// A picture whose every pixel differs from its neighbours in a way a wrong row or column shows.
inline RgbImage pattern_image(int width, int height, std::uint32_t seed = 1) {
    RgbImage image = allocate_rgb_image(width, height);
    std::uint32_t state = seed;
    for (auto& byte : image.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

inline RgbImage flat_image(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage image = allocate_rgb_image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
    }
    return image;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// --- PNG through libpng's writer -------------------------------------------------------------

struct PngSpec {
    int width = 0;
    int height = 0;
    int color_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> samples;        // rows packed as the colour type and depth say
    std::vector<png_color> palette{};          // for PNG_COLOR_TYPE_PALETTE
    std::vector<std::uint8_t> palette_alpha{}; // tRNS of the palette
};

inline void png_append(png_structp png, png_bytep data, std::size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

inline std::string encode_png(const PngSpec& spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const std::size_t row_bytes = spec.samples.size() / static_cast<std::size_t>(spec.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.samples.data()) + row_bytes * y);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("encode_png failed");
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.palette_alpha.empty())
        png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline std::string encode_png(const RgbImage& image) {
    return encode_png({image.width, image.height, PNG_COLOR_TYPE_RGB, 8, false, image.pixels});
}

// --- PNG by hand -----------------------------------------------------------------------------

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    put_be32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    put_be32(chunk, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return chunk;
}

inline std::string png_header(std::uint32_t width, std::uint32_t height, int color_type = 2, int bit_depth = 8) {
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += static_cast<char>(bit_depth);
    ihdr += static_cast<char>(color_type);
    ihdr += std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
}

inline std::string zlib_compress(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// A zlib stream of `megabytes` MiB of zero bytes, made without compressing them all: after a full
// flush deflate starts afresh, so one compressed MiB repeats, and the check sum of zeros is known.
inline std::string zeros_zlib_stream(std::uint32_t megabytes) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> zeros(1 << 20, 0);
    std::vector<Bytef> out(1 << 16);
    auto flush_piece = [&] {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FULL_FLUSH);
        return std::string(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    };
    std::string stream = flush_piece();  // zlib header and the first MiB
    const std::string repeat = flush_piece();
    deflateEnd(&z);
    for (std::uint32_t i = 1; i < megabytes; ++i) stream += repeat;
    stream += std::string("\x03\x00", 2);  // an empty final block with fixed codes
    const std::uint64_t total = static_cast<std::uint64_t>(megabytes) << 20;
    put_be32(stream, static_cast<std::uint32_t>((total % 65521) << 16 | 1));  // Adler-32 of zeros
    return stream;
}

// --- JPEG through libjpeg --------------------------------------------------------------------

struct JpegSpec {
    bool grey = false;
    bool progressive = false;
    int quality = 95;
};

inline std::string encode_jpeg(const RgbImage& image, JpegSpec spec = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // fixture input is always valid
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, spec.quality, TRUE);
    if (spec.grey) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    if (spec.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// --- WebP through libwebp --------------------------------------------------------------------

inline std::string encode_webp(const RgbImage& image, bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessRGB(image.pixels.data(), image.width, image.height,
                                                               image.width * 3, &out)
                                      : WebPEncodeRGB(image.pixels.data(), image.width, image.height,
                                                      image.width * 3, 90, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

inline std::string encode_webp_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// --- memory ----------------------------------------------------------------------------------

// A size in KiB from /proc/self/status.
inline std::uint64_t memory_status_kib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(std::strlen(name)));
    return 0;
}

// Peak resident size (KiB) reached while `work` runs, above the size before it.
template <class F>
std::uint64_t peak_growth_kib(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const std::uint64_t before = memory_status_kib("VmRSS:");
    work();
    return memory_status_kib("VmHWM:") - before;
}

// How far (KiB) the mapped address space rose above its earlier peak while `work` ran: what
// `work` reserved, touched or not, less any room there was below that peak (which, unlike the
// resident peak, cannot be reset).
template <class F>
std::uint64_t peak_mapping_growth_kib(F&& work) {
    const std::uint64_t before = memory_status_kib("VmPeak:");
    work();
    const std::uint64_t after = memory_status_kib("VmPeak:");
    return after > before ? after - before : 0;
}

}  // namespace kv::test
