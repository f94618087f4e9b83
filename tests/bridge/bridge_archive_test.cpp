// The bridge archive compiled into the launcher: the bytes of the built jar, its entries in the
// order the game's class loading and the install comparison were made for, Java 8 class files.

#include "launch/bridge_archive.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Holds one archive entry as libzip reports it: name, compression method, uncompressed size,
// modification time and full contents.
struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::string data;
};

// Opens the bytes in memory with consistency checks and reads every entry fully in index order,
// throwing std::runtime_error on any failure. The source is freed by hand only when opening fails,
// because after a successful open the archive owns it.
std::vector<Entry> read_entries(std::span<const std::byte> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // Flag 0 tells libzip not to free the buffer, so the caller's bytes must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw std::runtime_error("zip source");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw std::runtime_error(std::string("not a zip archive: ") + zip_error_strerror(&error));
    }
    // zip_discard closes without writing and releases the archive and its source on every exit,
    // including the throws below.
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, i, 0, &st) != 0) throw std::runtime_error("zip_stat_index");
        // The contents are preallocated to the declared size, and the read below must fill exactly
        // that many bytes.
        Entry e{st.name, st.comp_method, st.size, st.mtime, std::string(st.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        if (file == nullptr || zip_fread(file, e.data.data(), e.data.size()) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("cannot read " + e.name);
        zip_fclose(file);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The sizes are compared first, so memcmp never reads past the shorter buffer.
TEST(BridgeArchive, CompiledInBytesAreTheBuiltArchive) {
    const std::string built = kv::test::read_file(KV_BRIDGE_ARCHIVE_FILE);
    const auto compiled = kv::bridge_archive();
    ASSERT_EQ(compiled.size(), built.size());
    EXPECT_EQ(std::memcmp(compiled.data(), built.data(), built.size()), 0);
}

TEST(BridgeArchive, EntriesInOrderFoldersStoredFilesDeflatedAtOneFixedTime) {
    // Each folder entry precedes its contents, and names sort in path order within each level.
    const std::vector<std::string> expected{
        "META-INF/",
        "META-INF/MANIFEST.MF",
        "launcher/",
        "launcher/client/",
        "launcher/client/ClientLauncher.class",
        "launcher/client/PlayerProfile$Texture.class",
        "launcher/client/PlayerProfile.class",
        "launcher/helper/",
        "launcher/helper/CommonHelper.class",
        "launcher/helper/IOHelper.class",
        "launcher/helper/LogHelper.class",
        "launcher/helper/SecurityHelper.class",
        "launcher/helper/VerifyHelper.class",
        "launcher/request/",
        "launcher/request/auth/",
        "launcher/request/auth/CheckServerRequest.class",
        "launcher/request/auth/JoinServerRequest.class",
        "launcher/request/uuid/",
        "launcher/request/uuid/BatchProfileByUsernameRequest.class",
        "launcher/request/uuid/ProfileByUUIDRequest.class",
        "ru/",
        "ru/kestrova/",
        "ru/kestrova/bridge/",
        "ru/kestrova/bridge/Net.class",
        "ru/kestrova/bridge/Session.class",
    };
    const auto entries = read_entries(kv::bridge_archive());
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, expected);

    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.mtime, entries.front().mtime);  // one fixed time: the bytes do not depend on the build's clock
        // Folder entries are stored with zero size; every other entry is deflated.
        if (e.name.ends_with('/')) {
            EXPECT_EQ(e.method, ZIP_CM_STORE);
            EXPECT_EQ(e.size, 0u);
        } else {
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        }
        if (e.name.ends_with(".class")) {
            ASSERT_GE(e.data.size(), 8u);
            // The class-file magic number opens every class entry.
            EXPECT_EQ(e.data.substr(0, 4), "\xCA\xFE\xBA\xBE");
            EXPECT_EQ(e.data.substr(4, 4), std::string("\0\0\0\x34", 4));  // minor 0, major 52: Java 8
        }
    }
}

TEST(BridgeArchive, ManifestHasTwoCrLfLinesAndAnEmptyOne) {
    const auto entries = read_entries(kv::bridge_archive());
    // The manifest is taken as the second entry, which the order test pins; the size check keeps
    // the index in range.
    ASSERT_GE(entries.size(), 2u);
    const std::string& manifest = entries[1].data;
    // KV_VERSION is joined as a string literal. Every line ends in CRLF, and the manifest ends
    // with an empty line.
    EXPECT_EQ(manifest, "Manifest-Version: 1.0\r\nCreated-By: kv_bridgepack " KV_VERSION "\r\n\r\n");
}

}  // namespace
