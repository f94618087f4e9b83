#pragma once
// A downloaded picture turned into the cache's 480 x 270 JPEG.

#include "core/error.hpp"
#include "images/image_names.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kv {

// A decoding failure under the context line "не удалось прочитать картинку".
Error unreadable_image_error(Error cause);

// Decodes the picture (`format` chooses the decoder; the content is not sniffed), scales it to
// cover 480 x 270, crops the middle and answers the JPEG's bytes. Throws kv::Error: a decoding
// failure as unreadable_image_error, else the encoder's message. Blocking; thread-safe.
std::string reencode_image_bytes(std::span<const std::uint8_t> bytes, PictureFormat format);

// The same from the downloaded file `downloaded`, the decoder chosen by its extension in any
// letter case ("png"; "jpg", "jpeg"; "webp"), into `target`: the JPEG goes to a new temporary
// file beside the target (a name no other writer has), is flushed to the disk and renamed over
// the target, so the target is only ever a whole picture. Failing to open or decode:
// unreadable_image_error over the system's or the decoder's message; failing to write: the
// system's or the encoder's message, and the target is not touched. Blocking; thread-safe.
void reencode_image_as_jpeg(const std::filesystem::path& downloaded, const std::filesystem::path& target);

// reencode_image_as_jpeg on the pool for blocking work.
boost::asio::awaitable<void> reencode_image_task(boost::asio::thread_pool& pool, std::filesystem::path downloaded,
                                                 std::filesystem::path target);

}  // namespace kv
