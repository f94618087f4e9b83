// Picture names, cache file names, the picture index and the cache folder's files.

#include "images/image_cache.hpp"
#include "images/image_names.hpp"
#include "images/picture_index.hpp"
#include "images/picture_fixtures.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace kv {
namespace {

namespace fs = std::filesystem;

// A key passes with dots, dashes and underscores up to 100 characters, a lone dot included. It
// fails when empty, at 101 characters, with a slash or backslash, with two dots in a row anywhere,
// with a space, with a control character or with a non-ASCII letter.
TEST(ImageNames, ValidImageKey) {
    for (const std::string& name : std::vector<std::string>{"a.b", "-", ".", "A_1", "lobby", std::string(100, 'x')})
        EXPECT_TRUE(valid_image_key(name)) << name;
    for (const std::string& name : std::vector<std::string>{"", std::string(101, 'x'), "a/b", "..x", "a..b", "ä", "a b", "a\\b", "x\n"})
        EXPECT_FALSE(valid_image_key(name)) << name;
}

// A cache file name is the key, a dot, the signed decimal version and ".jpg"; 9223372036854775807
// is the largest 64-bit value, so even the longest version prints in full.
TEST(ImageNames, CachedVersionsOfAName) {
    EXPECT_EQ(cached_image_name("lobby", -42), "lobby.-42.jpg");
    EXPECT_EQ(cached_image_name("a.b", 9223372036854775807), "a.b.9223372036854775807.jpg");
    struct Case {
        const char* prefix;
        std::string file;
        bool cached;
    } cases[] = {
        {"n.", "n.-42.jpg", true},
        {"n.", "n.+7.jpg", true},
        {"n.", "n.-9223372036854775808.jpg", true},
        {"n.", "n.9223372036854775808.jpg", false},  // out of range
        {"n.", "n.jpg", false},                      // prefix and suffix overlap
        {"n.", "n.+.jpg", false},
        {"n.", "n.1 2.jpg", false},
        {"n.", "n.1.JPG", false},                    // the suffix is lower case
        {"n.", "n.1.jpg.x", false},
        {"n.", "m.1.jpg", false},
        {"x.5.", "x.5.jpg", false},                  // the name x.5 has no version here
        {"x.", "x.5.jpg", true},
        {"n.", std::string("n.1\xff.jpg"), false},
    };
    // The prefix is the key with its dot. A file passes only when what follows is an optional sign
    // and digits within the 64-bit range, then exactly ".jpg". Against "x.5.", the file "x.5.jpg"
    // leaves nothing in between, so it fails.
    for (const Case& c : cases) EXPECT_EQ(image_name_filter(c.prefix, c.file), c.cached) << c.file;
}

// A download name is the key, ".download.", sixteen letters from a to p and the extension as
// given, case kept; two calls for one key must differ.
TEST(ImageNames, DownloadNamesAreFreshPerFetch) {
    const std::string first = download_file_name("lobby", "PNG");
    EXPECT_TRUE(std::regex_match(first, std::regex("lobby\\.download\\.[a-p]{16}\\.PNG"))) << first;
    EXPECT_NE(first, download_file_name("lobby", "PNG"));
}

// Files of "a" are its versions, versions followed by a 16-character lowercase hex token and
// ".tmp", and its downloads with or without ".kvpart". A file whose rest after "a." parses as none
// of these belongs to a longer key, as "a.b.5.jpg" does to "a.b".
TEST(ImageNames, FilesOfAPictureAndOnlyThose) {
    const std::string download = download_file_name("a", "webp");
    struct Case {
        std::string file;
        bool of_a;
    } cases[] = {
        {"a.5.jpg", true},
        {"a.-5.jpg", true},
        {"a.5.jpg.0123456789abcdef.tmp", true},
        {download, true},
        {download + ".kvpart", true},
        {"a.download.abcdefghijklmnop.JPEG", true},
        // files of the longer names a.b, a.download and a.5.jpg, and others
        {"a.b.5.jpg", false},
        {"a.b.5.jpg.0123456789abcdef.tmp", false},
        {"a.b.download.abcdefghijklmnop.png", false},
        {"a.download.5.jpg", false},
        {"a.download.1234567890123456.jpg", false},
        {"a.5.jpg.5.jpg", false},
        {"a.download.abcdefghijklmnop.gif", false},
        {"a.5.jpg.0123456789ABCDEF.tmp", false},
        {"a.jpg", false},
        {"ab.5.jpg", false},
        {"a", false},
        {"a.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_picture_file("a", c.file), c.of_a) << c.file;
}

// Only files directly in images/ that have a hash and a png, jpg, jpeg or webp extension in any
// case enter the index. The key is the file name less its extension, and keys keep case. Of two
// files with one key, the path that sorts first wins, since 'P' sorts before 'j'.
TEST(PictureIndex, TakesPicturesOfTheFolderWithAHash) {
    proto::FileList list;
    list.files = {
        {"images/lobby.PNG", 1},  {"images/lobby.jpg", 2},   {"images/sub/x.png", 3}, {"images/x", 4},
        {"images/x.gif", 5},      {"images/x.png", std::nullopt}, {"other/x.png", 6},  {"images/Lobby.webp", -7},
        {"images/a.b.jpeg", 8},   {"images/.png", 9},       {"imagesx/y.png", 10},
    };
    const PictureIndex index = build_picture_index(list);
    const PictureIndex expected{
        {"lobby", {"images/lobby.PNG", 1}},  // sorts before images/lobby.jpg
        {"Lobby", {"images/Lobby.webp", -7}},
        {"a.b", {"images/a.b.jpeg", 8}},
        {"", {"images/.png", 9}},            // never asked for: the empty name is no picture name
    };
    EXPECT_EQ(index, expected);
    EXPECT_FALSE(index.contains("x"));
}

class ImageCache : public ::testing::Test {
protected:
    test::TempFolder folder;

    // Writes a file whose content is its own name and sets its modification time that many seconds
    // back, so tests can order versions by time.
    void write_at(const std::string& name, int seconds_ago) {
        const fs::path file = folder.write(name, name);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    std::vector<std::string> files() { return test::file_names(folder.path()); }
};

// A folder that does not exist and a folder without versions both give nothing. The temporary
// file, x.jpg and the version of x.5 never count for x, even when newest, so x.2.jpg (10 s ago)
// wins until x.1.jpg is rewritten 5 s ago.
TEST_F(ImageCache, FindsTheVersionWrittenLast) {
    EXPECT_EQ(find_cached_image(folder / "missing", "x"), std::nullopt);
    EXPECT_EQ(find_cached_image(folder.path(), "x"), std::nullopt);
    write_at("x.1.jpg", 20);
    write_at("x.2.jpg", 10);
    write_at("x.3.jpg.0123456789abcdef.tmp", 0);
    write_at("x.5.9.jpg", 0);  // a version of the name x.5
    write_at("x.jpg", 0);
    EXPECT_EQ(find_cached_image(folder.path(), "x"), folder / "x.2.jpg");
    write_at("x.1.jpg", 5);
    EXPECT_EQ(find_cached_image(folder.path(), "x"), folder / "x.1.jpg");
    EXPECT_EQ(find_cached_image(folder.path(), "x.5"), folder / "x.5.9.jpg");
}

// Every file of "a" except the one kept is deleted: versions, temporaries, downloads and partial
// downloads. Files of "a.b" and "b" remain, and so does a.notes, which is no picture file of "a".
TEST_F(ImageCache, CleanUpRemovesOlderVersionsAndLeftoversOfThatNameOnly) {
    for (const char* name :
         {"a.1.jpg", "a.2.jpg", "a.2.jpg.0123456789abcdef.tmp", "a.download.abcdefghijklmnop.png.kvpart",
          "a.download.abcdefghijklmnop.png", "a.b.1.jpg", "a.b.download.abcdefghijklmnop.png", "b.1.jpg", "a.notes"})
        folder.write(name, "x");
    remove_other_picture_files(folder.path(), "a", folder / "a.2.jpg");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.2.jpg", "a.b.1.jpg", "a.b.download.abcdefghijklmnop.png",
                                                 "a.notes", "b.1.jpg"}));
    remove_other_picture_files(folder / "missing", "a", folder / "a.2.jpg");  // nothing to list: nothing happens
}

}  // namespace
}  // namespace kv
