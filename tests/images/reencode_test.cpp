// The card JPEG: its exact encoder settings, the way it reaches its file, and the failures.

#include "images/jpeg_encode.hpp"
#include "images/picture_decoders.hpp"
#include "images/picture_fixtures.hpp"
#include "images/reencode.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace kv {
namespace {

namespace fs = std::filesystem;

// One marker segment: the byte after 0xFF and the bytes its length field covers.
struct Segment {
    std::uint8_t marker;
    std::string body;  // without the length field
};

// The marker segments before the first scan's data, SOS included.
std::vector<Segment> segments(const std::string& jpeg) {
    std::vector<Segment> out;
    // Starts past the two-byte start-of-image marker. Each segment is 0xFF, the marker byte and a
    // big-endian length that counts itself, so the body is length - 2 bytes and the next segment
    // starts 2 + length further on.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        const std::size_t length = static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]);
        out.push_back({marker, jpeg.substr(at + 4, length - 2)});
        // SOS is the last segment taken, because entropy-coded data follows it rather than another
        // segment.
        if (marker == 0xda) break;
        at += 2 + length;
    }
    return out;
}

// The example tables of the JPEG standard's Annex K, in natural order, and the zigzag order
// in which a DQT segment lists them.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Builds a DQT body: the table id, then each entry in zigzag order, scaled by 28 percent, rounded
// and kept at least 1. Luminance's first entry 16 gives (16 * 28 + 50) / 100 = 4; chrominance's 99
// gives 28.
std::string quality_86_table(int id, const int (&table)[64]) {
    std::string body(1, static_cast<char>(id));
    for (int i : kZigzag) body += static_cast<char>(std::max(1, (table[i] * 28 + 50) / 100));
    return body;
}

// A 960 x 540 PNG goes through the re-encoder, and every segment before the scan is read back to
// pin the encoder settings byte for byte; the card comes out at half size, 480 x 270.
TEST(CardJpeg, BaselineQuality86WithoutSubsamplingAndJfif102) {
    const std::string jpeg = reencode_image_bytes(test::bytes_of(test::encode_png(test::pattern_image(960, 540))),
                                                  PictureFormat::png);
    ASSERT_TRUE(jpeg.starts_with("\xff\xd8"));
    ASSERT_TRUE(jpeg.ends_with("\xff\xd9"));
    std::vector<std::uint8_t> markers;
    std::vector<std::string> dqt, dht_counts;
    std::string jfif, sof;
    for (const Segment& s : segments(jpeg)) {
        markers.push_back(s.marker);
        if (s.marker == 0xe0) jfif = s.body;
        if (s.marker == 0xdb) dqt.push_back(s.body);
        if (s.marker == 0xc0) sof = s.body;
        if (s.marker == 0xc4) dht_counts.push_back(s.body.substr(0, 17));  // class/id and the 16 code counts
    }
    // JFIF 1.02, aspect-ratio units, density 1:1, no thumbnail.
    EXPECT_EQ(jfif, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 14));
    // One table per segment: luminance, then chrominance, scaled by 28 percent.
    EXPECT_EQ(dqt, (std::vector<std::string>{quality_86_table(0, kLuminance), quality_86_table(1, kChrominance)}));
    // Baseline, 8 bits, 270 x 480, three components each sampled 1 x 1.
    EXPECT_EQ(sof, std::string("\x08\x01\x0e\x01\xe0\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 15));
    // The standard's Huffman tables, not ones fitted to the picture.
    EXPECT_EQ(dht_counts, (std::vector<std::string>{
                              std::string("\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 17),
                              std::string("\x10\x00\x02\x01\x03\x03\x02\x04\x03\x05\x05\x04\x04\x00\x00\x01\x7d", 17),
                              std::string("\x01\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00", 17),
                              std::string("\x11\x00\x02\x01\x02\x04\x04\x03\x04\x07\x05\x04\x04\x00\x01\x02\x77", 17)}));
    // The segment order is APP0 (JFIF), two DQT, SOF0, four DHT, then SOS, and no other segment
    // appears before the scan.
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda}));

    // The standalone decoder must read the result and find the halved size.
    const RgbImage back = decode_jpeg(test::bytes_of(jpeg));
    EXPECT_EQ(back.width, 480);
    EXPECT_EQ(back.height, 270);
}

// encode_card_jpeg hands its output to a callback in pieces. Every piece but the last fills
// kJpegWriteBuffer, the last holds what remains when compression finishes, and a callback result
// of 0 means the piece was written.
TEST(CardJpeg, WritesInPiecesOfTheBufferAndStopsAtAWriteFailure) {
    const RgbImage card = test::pattern_image(480, 270);
    std::vector<std::size_t> pieces;
    encode_card_jpeg(card, [&](const std::uint8_t*, std::size_t size) {
        pieces.push_back(size);
        return 0;
    });
    ASSERT_GT(pieces.size(), 2u);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], kJpegWriteBuffer);
    EXPECT_LE(pieces.back(), kJpegWriteBuffer);

    // A failure of the second piece, and of the last one (written only when the encoder ends).
    using Fails = std::function<bool(int, std::size_t)>;
    // A nonzero callback result is taken as an errno value and becomes an Error with the system's
    // text. The second case fails on the second call, the first on the short last piece.
    for (const Fails& fails : {Fails([](int call, std::size_t) { return call == 1; }),
                               Fails([](int, std::size_t size) { return size < kJpegWriteBuffer; })}) {
        int calls = 0;
        try {
            encode_card_jpeg(card, [&](const std::uint8_t*, std::size_t size) -> int {
                return fails(calls++, size) ? ENOSPC : 0;
            });
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.display(), "No space left on device");
        }
    }
}

// Each test writes a download into a fresh folder and re-encodes it to x.5.jpg there; error_of
// returns the display text of the thrown Error, or an empty string on success.
class Reencode : public ::testing::Test {
protected:
    test::TempFolder folder;
    fs::path target = folder / "x.5.jpg";

    std::string error_of(const fs::path& downloaded, const fs::path& to) {
        try {
            reencode_image_as_jpeg(downloaded, to);
        } catch (const Error& e) {
            return e.display();
        }
        return "";
    }
    std::vector<std::string> files() { return test::file_names(folder.path()); }
};

// The format comes from the download's extension with case ignored, so PNG, jpeg, Jpg and webp all
// decode, and each card is 480 wide.
TEST_F(Reencode, EachFormatByItsExtensionInAnyCase) {
    const RgbImage picture = test::pattern_image(300, 200);
    const std::string png = test::encode_png(picture);
    const std::string expected = reencode_image_bytes(test::bytes_of(png), PictureFormat::png);
    const std::map<std::string, std::string> downloads{
        {"x.download.a.PNG", png},
        {"x.download.b.jpeg", test::encode_jpeg(picture)},
        {"x.download.c.Jpg", test::encode_jpeg(picture)},
        {"x.download.d.webp", test::encode_webp(picture, true)},
    };
    for (const auto& [name, bytes] : downloads) {
        EXPECT_EQ(error_of(folder.write(name, bytes), target), "") << name;
        const std::string card = test::read_file(target);
        EXPECT_EQ(decode_jpeg(test::bytes_of(card)).width, 480) << name;
        // Lossless sources decode to exactly the picture's pixels, so their card must equal the
        // PNG reference byte for byte. JPEG sources lose detail, so only their width is checked.
        if (name.ends_with("PNG") || name.ends_with("webp")) {  // lossless sources
            EXPECT_EQ(card, expected) << name;
        }
        fs::remove(folder / name);
        EXPECT_EQ(files(), std::vector<std::string>{"x.5.jpg"}) << "no temporary file left";
    }
}

// Every case first writes "old" to the target. After the failure the target must be unchanged and
// the folder must hold only that file, so neither a half-written card nor a temporary file may
// remain.
TEST_F(Reencode, FailuresLeaveTheTargetAsItWas) {
    const std::string png = test::encode_png(test::pattern_image(50, 50));
    struct Case {
        std::string download;  // written with `bytes` unless empty
        std::string bytes;
        fs::path to;
        std::string error;
    } cases[] = {
        {"x.download.a.jpg", png, target, "не удалось прочитать картинку: Not a JPEG file: starts with 0x89 0x50"},
        {"x.download.a.gif", png, target, "не удалось прочитать картинку: неизвестный формат картинки «.gif»"},
        {"download", png, target, "не удалось прочитать картинку: неизвестный формат картинки «»"},
        {"", "", target, "не удалось прочитать картинку: No such file or directory"},
        {"x.download.a.png", png.substr(0, png.size() - 40), target, "не удалось прочитать картинку: файл обрывается"},
        {"x.download.a.png", png, folder / "gone" / "x.5.jpg", "No such file or directory"},  // the system's text alone
    };
    for (const Case& c : cases) {
        folder.write("x.5.jpg", "old");
        // An empty download name means a path that was never written, which gives the open error.
        const fs::path downloaded = c.download.empty() ? folder / "missing.png" : folder.write(c.download, c.bytes);
        // Read failures carry the picture-read prefix. The last case's target folder does not
        // exist, and its error shows the system's text alone, so a write failure is reported
        // without that prefix.
        EXPECT_EQ(error_of(downloaded, c.to), c.error) << c.download;
        EXPECT_EQ(test::read_file(target), "old") << c.download;
        if (!c.download.empty()) fs::remove(downloaded);
        EXPECT_EQ(files(), std::vector<std::string>{"x.5.jpg"}) << c.download;
    }
}

}  // namespace
}  // namespace kv
