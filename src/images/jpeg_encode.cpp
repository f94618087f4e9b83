// libjpeg reports errors by a longjmp back to a setjmp of ours, so the encoding runs in one
// function that holds only plain values; the encoder state lives in JpegEncoder outside it.

#include "images/jpeg_encode.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <vector>

namespace kv {

namespace {

struct JpegEncoder;

struct Destination {
    jpeg_destination_mgr manager;
    JpegEncoder* encoder;
};

struct EncoderErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int system_error;  // errno of the writer, 0 when the encoder itself failed
};

struct JpegEncoder {
    explicit JpegEncoder(const JpegWriter& write) : write(write) {}
    ~JpegEncoder() {
        if (created) jpeg_destroy_compress(&info);
    }
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    const JpegWriter& write;
    jpeg_compress_struct info{};
    EncoderErrors errors{};
    Destination destination{};
    std::array<JOCTET, kJpegWriteBuffer> buffer{};
    bool created = false;
};

[[noreturn]] void on_error(j_common_ptr info) {
    auto* errors = reinterpret_cast<EncoderErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_output(j_common_ptr) {}

JpegEncoder& encoder_of(j_compress_ptr info) { return *reinterpret_cast<Destination*>(info->dest)->encoder; }

// Hands `size` bytes of the buffer to the writer; a failure ends the encoding with its errno.
void pass_on(j_compress_ptr info, std::size_t size) {
    JpegEncoder& e = encoder_of(info);
    if (const int error = e.write(e.buffer.data(), size)) {
        e.errors.system_error = error;
        std::longjmp(e.errors.jump, 1);
    }
}

void start_buffer(j_compress_ptr info) {
    JpegEncoder& e = encoder_of(info);
    info->dest->next_output_byte = e.buffer.data();
    info->dest->free_in_buffer = e.buffer.size();
}

boolean buffer_full(j_compress_ptr info) {
    pass_on(info, kJpegWriteBuffer);  // libjpeg calls this only for a full buffer
    start_buffer(info);
    return TRUE;
}

void end_buffer(j_compress_ptr info) { pass_on(info, kJpegWriteBuffer - info->dest->free_in_buffer); }

bool encode(JpegEncoder& e, JDIMENSION width, JDIMENSION height, JSAMPARRAY rows) {
    if (setjmp(e.errors.jump)) return false;
    jpeg_create_compress(&e.info);  // clears every field but the error manager
    e.created = true;
    e.info.dest = &e.destination.manager;
    e.info.image_width = width;
    e.info.image_height = height;
    e.info.in_color_space = JCS_RGB;
    e.info.input_components = 3;
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, kCardJpegQuality, TRUE);
    for (int c = 0; c < e.info.num_components; ++c) {
        e.info.comp_info[c].h_samp_factor = 1;
        e.info.comp_info[c].v_samp_factor = 1;
    }
    e.info.optimize_coding = FALSE;  // the standard's tables, not ones fitted to the picture
    e.info.write_JFIF_header = TRUE;
    e.info.JFIF_major_version = 1;
    e.info.JFIF_minor_version = 2;
    e.info.density_unit = 0;
    e.info.X_density = 1;
    e.info.Y_density = 1;
    jpeg_start_compress(&e.info, TRUE);
    while (e.info.next_scanline < e.info.image_height)
        jpeg_write_scanlines(&e.info, rows + e.info.next_scanline, e.info.image_height - e.info.next_scanline);
    jpeg_finish_compress(&e.info);
    return true;
}

}  // namespace

void encode_card_jpeg(const RgbImage& image, const JpegWriter& write) {
    JpegEncoder e(write);
    e.info.err = jpeg_std_error(&e.errors.manager);
    e.errors.manager.error_exit = on_error;
    e.errors.manager.output_message = on_output;
    e.destination.encoder = &e;
    e.destination.manager.init_destination = start_buffer;
    e.destination.manager.empty_output_buffer = buffer_full;
    e.destination.manager.term_destination = end_buffer;

    std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(image.row(y));  // libjpeg only reads them
    if (encode(e, static_cast<JDIMENSION>(image.width), static_cast<JDIMENSION>(image.height), rows.data())) return;
    if (e.errors.system_error) throw platform::errno_error(e.errors.system_error);
    throw Error(e.errors.message);
}

}  // namespace kv
