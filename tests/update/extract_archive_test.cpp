#include "core/error.hpp"
#include "support/temp_folder.hpp"
#include "update/extract_archive.hpp"
#include "update/zip_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::read_file;
using kv::test::TempFolder;
using kv::test::ZipEntry;

std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        found.push_back(it->path().lexically_relative(folder).string() + (it->is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
}

// The error text of extract_archive, or "" on success.
std::string extract_error(const fs::path& archive, const fs::path& destination,
                          const std::atomic<bool>* cancel = nullptr) {
    try {
        if (cancel) kv::extract_archive(archive, destination, *cancel);
        else kv::extract_archive(archive, destination);
        return "";
    } catch (const kv::Error& e) {
        return e.display();
    }
}

TEST(ArchiveEntryPath, DecidesTheRelativePathOrSkips) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"bin/java.exe", "bin/java.exe"},
        {"bin\\java.exe", "bin/java.exe"},
        {"a/../b", "b"},
        {"a/./b", "a/b"},
        {"a//b/", "a/b"},
        {"a/b/../../c", "c"},
        {"bin/", "bin"},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:/x", std::nullopt},
        {"c:x", std::nullopt},
        {"\\\\host\\share\\x", std::nullopt},
        {"//host/share/x", std::nullopt},
        {std::string("ok\0/../../x", 11), std::nullopt},
        {"a/..", std::nullopt},  // names nothing below the destination
        {"./", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        const auto got = kv::archive_entry_path(name);
        if (!want) EXPECT_FALSE(got) << name << " -> " << got->string();
        else if (!got) ADD_FAILURE() << name << " skipped";
        else EXPECT_EQ(got->generic_string(), *want) << name;
    }
}

TEST(ExtractArchive, WritesSafeEntriesAndPassesOverHostileOnes) {
    TempFolder tmp;
    const auto archive = tmp.path() / "a.zip";
    kv::test::write_zip(archive, {
        {"bin/java.exe", std::string(100'000, 'j')},  // more than one buffer
        {"stored.txt", "plain", true},
        {"a/../b", "b"},
        {"a/./c", "c"},
        {"../x", "escape"},
        {"/abs", "escape"},
        {"C:/x", "escape"},
        {"\\\\host\\x", "escape"},
        {"sub/../../up", "escape"},
        {"nul#name", "escape"},
        {"empty/", ""},
        {"back\\", ""},
        {"win\\style.txt", "w"},
        {"existing.txt", "new"},
        {"linked.txt", "new"},
    });
    // Give one entry a NUL inside its stored name (libzip would not write one).
    std::string bytes = read_file(archive);
    for (std::size_t at = bytes.find("nul#name"); at != std::string::npos; at = bytes.find("nul#name", at))
        bytes[at + 3] = '\0';
    kv::test::write_bytes(archive, bytes);

    const auto destination = tmp.path() / "out" / "java";
    const auto outside = tmp.write("outside.txt", "precious");
    tmp.write("out/java/existing.txt", "old");
    fs::create_symlink(outside, destination / "linked.txt");

    EXPECT_EQ(extract_error(archive, destination), "");
    EXPECT_THAT(tree(destination),
                testing::ElementsAre("a/", "a/c", "b", "back/", "bin/", "bin/java.exe", "empty/", "existing.txt",
                                     "linked.txt", "stored.txt", "win/", "win/style.txt"));
    EXPECT_TRUE(read_file(destination / "bin/java.exe") == std::string(100'000, 'j'));
    EXPECT_EQ(read_file(destination / "stored.txt"), "plain");
    EXPECT_EQ(read_file(destination / "existing.txt"), "new");
    EXPECT_FALSE(fs::is_symlink(destination / "linked.txt"));  // the link was replaced, not written through
    EXPECT_EQ(read_file(outside), "precious");
    std::vector<std::string> elsewhere;
    for (const auto& entry : tree(tmp.path()))
        if (!entry.starts_with("out/java/")) elsewhere.push_back(entry);
    EXPECT_THAT(elsewhere, testing::ElementsAre("a.zip", "out/", "outside.txt"));
}

TEST(ExtractArchive, UnreadableArchivesAreDamagedButAMissingOneIsNot) {
    TempFolder tmp;
    const auto good = tmp.path() / "good.zip";
    kv::test::write_zip(good, {{"a.txt", std::string(50'000, 'a')}, {"b.txt", "b"}});
    const std::string bytes = read_file(good);

    const auto truncated = tmp.path() / "truncated.zip";
    kv::test::write_bytes(truncated, bytes.substr(0, bytes.size() / 2));
    const auto html = tmp.path() / "page.zip";
    kv::test::write_bytes(html, "<html><body>502 Bad Gateway</body></html>");
    const auto empty = tmp.path() / "empty.zip";
    kv::test::write_bytes(empty, "");
    const auto tail_cut = tmp.path() / "tail.zip";
    kv::test::write_bytes(tail_cut, bytes.substr(0, bytes.size() - 5));

    for (const auto& damaged : {truncated, html, empty, tail_cut}) {
        const auto text = extract_error(damaged, tmp.path() / "out");
        EXPECT_TRUE(text.starts_with("повреждённый архив: ")) << damaged << ": " << text;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));  // nothing is created for a damaged archive

    const auto text = extract_error(tmp.path() / "absent.zip", tmp.path() / "out");
    EXPECT_EQ(text, "No such file or directory");
}

TEST(ExtractArchive, RefusesBadEntriesAndKeepsWhatWasWrittenBefore) {
    TempFolder tmp;
    const auto make = [&](const std::string& file, auto patch) {
        const auto path = tmp.path() / file;
        kv::test::write_zip(path, {{"first.txt", "first", true}, {"second.txt", "second-content", true}});
        std::string bytes = read_file(path);
        patch(bytes);
        kv::test::write_bytes(path, bytes);
        return path;
    };
    const auto crc = make("crc.zip", [](std::string& b) { b[b.find("second-content")] = 'S'; });
    // The encryption flag (bit 0 of the general-purpose flags) on every entry.
    const auto encrypted = make("enc.zip", [](std::string& b) { kv::test::patch_both_headers(b, 6, 8, 1); });
    // Method 12 (bzip2) on every entry: only stored and deflate are read.
    const auto bzip2 = make("bz.zip", [](std::string& b) { kv::test::patch_both_headers(b, 8, 10, 12); });

    fs::create_directories(tmp.path() / "crc");
    kv::test::write_bytes(tmp.path() / "crc/second.txt", "old");
    EXPECT_EQ(extract_error(crc, tmp.path() / "crc"), "CRC error");
    EXPECT_EQ(read_file(tmp.path() / "crc/first.txt"), "first");
    // The damaged entry replaced nothing and left no partial file behind.
    EXPECT_EQ(read_file(tmp.path() / "crc/second.txt"), "old");
    EXPECT_FALSE(fs::exists(tmp.path() / "crc/second.txt.kvpart"));

    EXPECT_EQ(extract_error(encrypted, tmp.path() / "enc"), "No password provided");
    EXPECT_FALSE(fs::exists(tmp.path() / "enc/first.txt"));

    EXPECT_EQ(extract_error(bzip2, tmp.path() / "bz"), "Compression method not supported");
    EXPECT_FALSE(fs::exists(tmp.path() / "bz/first.txt"));
}

TEST(ExtractArchive, CancelIsReadBeforeEachEntry) {
    TempFolder tmp;
    const auto archive = tmp.path() / "a.zip";
    kv::test::write_zip(archive, {{"a.txt", "a"}});
    std::atomic<bool> cancel{true};
    EXPECT_EQ(extract_error(archive, tmp.path() / "out", &cancel), "CANCELLED");
    EXPECT_FALSE(fs::exists(tmp.path() / "out/a.txt"));
    cancel = false;
    EXPECT_EQ(extract_error(archive, tmp.path() / "out", &cancel), "");
    EXPECT_EQ(read_file(tmp.path() / "out/a.txt"), "a");
}

TEST(ExtractArchive, ReadsTheZip64FormOfTheDirectory) {
    // More than 65,535 entries need the zip64 end records.
    TempFolder tmp;
    const auto archive = tmp.path() / "many.zip";
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 65'600; ++i) entries.push_back({"d" + std::to_string(i % 16) + "/" + std::to_string(i), "", true});
    entries.push_back({"last.txt", "last"});
    kv::test::write_zip(archive, entries);
    ASSERT_FALSE(kv::test::find_records(read_file(archive), 0x06064b50).empty());

    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    EXPECT_EQ(read_file(tmp.path() / "out/last.txt"), "last");
    EXPECT_TRUE(fs::exists(tmp.path() / "out/d3/65539"));
}

}  // namespace

namespace {

std::string numbered(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "entry-%03d-content", i);
    return text;
}

// Large archives are unpacked by several threads; the outcome must be the one of the order of
// the central directory.
TEST(ExtractArchive, ManyEntriesFailAtTheFirstBadOneWithEverythingBeforeItWritten) {
    TempFolder tmp;
    const auto archive = tmp.path() / "many.zip";
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 200; ++i) entries.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i), numbered(i), true});
    // A CRC mismatch at the end of a long entry, and quick failures right after it: a file
    // stands where their folder would go.
    entries[120].data = std::string(4'000'000, 'z') + numbered(120);
    for (const int i : {121, 122, 123, 124}) entries[static_cast<std::size_t>(i)].name = "blocked/f" + std::to_string(i);
    kv::test::write_zip(archive, entries);
    std::string bytes = read_file(archive);
    bytes[bytes.find(numbered(120))] = 'E';
    kv::test::write_bytes(archive, bytes);

    for (int round = 0; round < 5; ++round) {
        const auto out = tmp.path() / ("out" + std::to_string(round));
        tmp.write(out.filename() / "blocked", "file");
        EXPECT_EQ(extract_error(archive, out), "CRC error");
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(read_file(out / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i))), numbered(i)) << i;
    }
}

TEST(ExtractArchive, ManyEntriesWithOneTargetKeepTheLastOne) {
    TempFolder tmp;
    const auto archive = tmp.path() / "dups.zip";
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 100; ++i) {
        std::string name = "same";
        for (int k = 0; k < i; ++k) name = "x/../" + name;  // distinct stored names, one target
        // The first entry takes long to write, so unpacked side by side it would win.
        entries.push_back({name, i == 0 ? std::string(40'000'000, 'e') : numbered(i)});
    }
    kv::test::write_zip(archive, entries);
    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    EXPECT_EQ(read_file(tmp.path() / "out/same"), numbered(99));

    std::atomic<bool> cancel{true};
    EXPECT_EQ(extract_error(archive, tmp.path() / "cancelled", &cancel), "CANCELLED");
    EXPECT_FALSE(fs::exists(tmp.path() / "cancelled/same"));
}

}  // namespace
