/*
 * Turns picture bytes or a downloaded file into the cache's card JPEG. decode_card decodes by the
 * given format, wraps decoding failures as unreadable_image_error and reduces the picture to the
 * card; encode_card_jpeg then writes either into a string or into a temporary file that replaces
 * the target. reencode_image_task runs the file version on a thread pool.
 */
#include "images/reencode.hpp"

#include "core/path_text.hpp"
#include "images/cover_resample.hpp"
#include "images/jpeg_encode.hpp"
#include "images/picture_decoders.hpp"
#include "images/picture_file.hpp"
#include "platform/posix_fd.hpp"
#include "platform/temporary_file.hpp"
#include "update/play_control.hpp"

#include <new>

namespace kv {

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> byte_span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The picture decoded and reduced to the card: only the card outlives this call, so the full
// picture's pixels are freed before anything is written.
RgbImage decode_card(std::span<const std::uint8_t> bytes, PictureFormat format) {
    RgbImage picture;
    try {
        picture = decode_picture(bytes, format);
    } catch (Error& e) {
        throw unreadable_image_error(std::move(e));
    } catch (const std::bad_alloc&) {
        throw unreadable_image_error(Error("недостаточно памяти"));
    }
    // The full picture is destroyed on return, leaving only the card.
    return cover_card(picture);
}

}  // namespace

Error unreadable_image_error(Error cause) { return std::move(cause).context("не удалось прочитать картинку"); }

std::string reencode_image_bytes(std::span<const std::uint8_t> bytes, PictureFormat format) {
    const RgbImage card = decode_card(bytes, format);
    std::string jpeg;
    encode_card_jpeg(card, [&jpeg](const std::uint8_t* data, std::size_t size) {
        jpeg.append(reinterpret_cast<const char*>(data), size);
        return 0;
    });
    return jpeg;
}

void reencode_image_as_jpeg(const fs::path& downloaded, const fs::path& target) {
    RgbImage card;
    {
        std::string bytes;
        try {
            bytes = read_picture_file(downloaded);
        } catch (Error& e) {
            throw unreadable_image_error(std::move(e));
        }
        const std::string extension = path_to_utf8(downloaded.extension());
        const std::optional<PictureFormat> format =
            extension.empty() ? std::nullopt : picture_format(std::string_view(extension).substr(1));
        if (!format) throw unreadable_image_error(Error("неизвестный формат картинки «" + extension + "»"));
        card = decode_card(byte_span(bytes), *format);
    }
    platform::TemporaryFile file(target, 0644);
    // A nonzero errno from write_all stops the encoder, which throws, so replace is never reached.
    encode_card_jpeg(card, [fd = file.fd()](const std::uint8_t* data, std::size_t size) {
        return platform::write_all(fd, data, size);
    });
    file.replace(target);
}

// A plain function, not a coroutine: the paths move straight into the work, never through a
// lambda built inside a co_await expression.
boost::asio::awaitable<void> reencode_image_task(boost::asio::thread_pool& pool, fs::path downloaded, fs::path target) {
    // The lambda owns the moved paths, so they live as long as the blocking work.
    return run_blocking(pool, [downloaded = std::move(downloaded), target = std::move(target)] {
        reencode_image_as_jpeg(downloaded, target);
    });
}

}  // namespace kv
