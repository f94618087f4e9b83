// JPEG through libjpeg. Its errors end in a longjmp back to a setjmp of ours; the jump must
// cross no C++ object with a destructor, so every step that can fail runs in a small function
// holding only plain values, and everything that owns memory lives in JpegDecoder.

#include "images/picture_decoders.hpp"

#include "core/error.hpp"

#include <cstdio>  // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <vector>

namespace kv {

namespace {

// A progressive picture holds all its coefficients while it decodes (two bytes per sample):
// 240 MB for the largest picture accepted. Beyond this the decoder gives up instead of growing.
constexpr long kDecoderMemoryLimit = 320l << 20;
// Real progressive pictures have about ten scans; a small file of thousands of scans would keep
// the decoder busy for minutes.
constexpr int kMaxScans = 500;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct JpegDecoder {
    JpegDecoder() = default;
    ~JpegDecoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    bool created = false;
};

[[noreturn]] void fail_with(j_common_ptr info, const char* text) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    std::longjmp(errors->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    fail_with(info, text);
}

// Warnings are not printed. Most are harmless (stray bytes between segments), but the end of the
// data inside the picture means a truncated file: libjpeg would paint the missing part grey,
// and the cache would keep that picture for good.
void on_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode && d->input_scan_number > kMaxScans) fail_with(info, "слишком много проходов в JPEG");
}

bool read_header(JpegDecoder& d, std::span<const std::uint8_t> bytes) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.mem->max_memory_to_use = kDecoderMemoryLimit;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.info, TRUE);
    return true;
}

bool start(JpegDecoder& d) {
    if (setjmp(d.errors.jump)) return false;
    d.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.info);
    return true;
}

bool read_rows(JpegDecoder& d, JSAMPARRAY rows) {
    if (setjmp(d.errors.jump)) return false;
    while (d.info.output_scanline < d.info.output_height)
        jpeg_read_scanlines(&d.info, rows + d.info.output_scanline, d.info.output_height - d.info.output_scanline);
    return true;
}

}  // namespace

RgbImage decode_jpeg(std::span<const std::uint8_t> bytes) {
    JpegDecoder d;
    d.info.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = on_error;
    d.errors.manager.emit_message = on_message;
    d.errors.manager.output_message = on_output;
    d.progress.progress_monitor = on_progress;

    if (!read_header(d, bytes)) throw Error(d.errors.message);
    check_picture_size(d.info.image_width, d.info.image_height);
    if (!start(d)) throw Error(d.errors.message);
    if (d.info.output_components != 3 || d.info.output_width != d.info.image_width ||
        d.info.output_height != d.info.image_height)
        throw Error("неожиданный формат строк JPEG");

    RgbImage image = allocate_rgb_image(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height));
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[static_cast<std::size_t>(y)] = image.row(y);
    if (!read_rows(d, rows.data())) throw Error(d.errors.message);
    return image;
}

}  // namespace kv
