/*
 * Tests kv::archive_entry_path and kv::extract_archive on zip files built by the zip_fixture
 * helpers and then patched byte by byte at known header offsets. Entry names are first turned into
 * a relative path or skipped, so hostile names cannot reach outside the destination. Accepted
 * entries are written there, and a link or file already in the way is replaced, not written
 * through. Failures surface as kv::Error, whose display text is compared. A damaged archive
 * creates nothing, while a bad entry keeps what earlier entries wrote. Large archives are unpacked
 * on several threads, yet must end as if written in central-directory order.
 */
#include "core/error.hpp"
#include "support/temp_folder.hpp"
#include "update/extract_archive.hpp"
#include "update/zip_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::read_file;
using kv::test::TempFolder;
using kv::test::ZipEntry;

// Walks the tree and appends "/" to folders, then sorts so the walk order does not matter. An
// absent folder gives an empty list, so tests can assert that nothing was created.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        found.push_back(it->path().lexically_relative(folder).string() + (it->is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
}

// The error text of extract_archive, or "" on success.
std::string extract_error(const fs::path& archive, const fs::path& destination,
                          const std::atomic<bool>* cancel = nullptr) {
    // Only kv::Error is turned into text; any other exception leaves the test as a failure.
    try {
        if (cancel) kv::extract_archive(archive, destination, *cancel);
        else kv::extract_archive(archive, destination);
        return "";
    } catch (const kv::Error& e) {
        return e.display();
    }
}

TEST(ArchiveEntryPath, DecidesTheRelativePathOrSkips) {
    // Backslashes count as separators, and "." and ".." are resolved by name alone. A name is
    // skipped if it climbs above the root, is absolute, has a drive letter or share prefix, holds
    // a NUL, or resolves to nothing. For example, "a/b/../../c" reduces to "a", then to "", then
    // to "c", which is kept; "a/.." ends at "", which is skipped.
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
        // gtest builds the streamed message only when the check fails, that is when got holds a
        // value, so dereferencing it there is defined.
        if (!want) EXPECT_FALSE(got) << name << " -> " << got->string();
        else if (!got) ADD_FAILURE() << name << " skipped";
        else EXPECT_EQ(got->generic_string(), *want) << name;
    }
}

TEST(ExtractArchive, WritesSafeEntriesAndPassesOverHostileOnes) {
    TempFolder tmp;
    const auto archive = tmp.path() / "a.zip";
    // The true flag writes an entry stored rather than compressed, as the sizes test below also
    // uses it.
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
    // Every copy of the name, in the local and the central header, gets its '#' at index 3
    // replaced by NUL, so both headers still agree. Resuming the search at the changed position is
    // fine, because that spot no longer matches.
    for (std::size_t at = bytes.find("nul#name"); at != std::string::npos; at = bytes.find("nul#name", at))
        bytes[at + 3] = '\0';
    kv::test::write_bytes(archive, bytes);

    // Writing existing.txt creates out/java. Then linked.txt is made a symbolic link to
    // outside.txt, so a write through it would change that file.
    const auto destination = tmp.path() / "out" / "java";
    const auto outside = tmp.write("outside.txt", "precious");
    tmp.write("out/java/existing.txt", "old");
    fs::create_symlink(outside, destination / "linked.txt");

    // Hostile entries are passed over without failing the whole extraction.
    EXPECT_EQ(extract_error(archive, destination), "");
    // "a/../b" lands as b and "a/./c" as a/c. "back\\" and "empty/" become empty folders, and
    // "win\\style.txt" lands in win/. The escaping names and the NUL name write nothing.
    EXPECT_THAT(tree(destination),
                testing::ElementsAre("a/", "a/c", "b", "back/", "bin/", "bin/java.exe", "empty/", "existing.txt",
                                     "linked.txt", "stored.txt", "win/", "win/style.txt"));
    // EXPECT_TRUE on == keeps a 100,000-character mismatch out of the failure message.
    EXPECT_TRUE(read_file(destination / "bin/java.exe") == std::string(100'000, 'j'));
    EXPECT_EQ(read_file(destination / "stored.txt"), "plain");
    EXPECT_EQ(read_file(destination / "existing.txt"), "new");
    EXPECT_FALSE(fs::is_symlink(destination / "linked.txt"));  // the link was replaced, not written through
    EXPECT_EQ(read_file(outside), "precious");
    std::vector<std::string> elsewhere;
    // Outside out/java there may only be the archive, the out folder and outside.txt, so no
    // escaping entry landed anywhere else in tmp.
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
    // The four damaged forms are: the first half, an HTML page, an empty file, and the archive
    // missing its last 5 bytes, which cuts the end record.
    kv::test::write_bytes(truncated, bytes.substr(0, bytes.size() / 2));
    const auto html = tmp.path() / "page.zip";
    kv::test::write_bytes(html, "<html><body>502 Bad Gateway</body></html>");
    const auto empty = tmp.path() / "empty.zip";
    kv::test::write_bytes(empty, "");
    const auto tail_cut = tmp.path() / "tail.zip";
    kv::test::write_bytes(tail_cut, bytes.substr(0, bytes.size() - 5));

    for (const auto& damaged : {truncated, html, empty, tail_cut}) {
        const auto text = extract_error(damaged, tmp.path() / "out");
        // The expected prefix is the tool's own text for a damaged archive; the rest of the
        // message may vary.
        EXPECT_TRUE(text.starts_with("повреждённый архив: ")) << damaged << ": " << text;
    }
    // All four runs use the same out path, so the destination is created only after the archive
    // has opened.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));  // nothing is created for a damaged archive

    const auto text = extract_error(tmp.path() / "absent.zip", tmp.path() / "out");
    // A missing archive reports the system's error text without the damaged prefix.
    EXPECT_EQ(text, "No such file or directory");
}

TEST(ExtractArchive, RefusesBadEntriesAndKeepsWhatWasWrittenBefore) {
    TempFolder tmp;
    // Both entries are stored, so "second-content" appears verbatim in the file and can be found
    // and altered.
    const auto make = [&](const std::string& file, auto patch) {
        const auto path = tmp.path() / file;
        kv::test::write_zip(path, {{"first.txt", "first", true}, {"second.txt", "second-content", true}});
        std::string bytes = read_file(path);
        patch(bytes);
        kv::test::write_bytes(path, bytes);
        return path;
    };
    // Changing one byte of stored data leaves every size intact but breaks the CRC.
    const auto crc = make("crc.zip", [](std::string& b) { b[b.find("second-content")] = 'S'; });
    // The encryption flag (bit 0 of the general-purpose flags) on every entry.
    const auto encrypted = make("enc.zip", [](std::string& b) { kv::test::patch_both_headers(b, 6, 8, 1); });
    // Method 12 (bzip2) on every entry: only stored and deflate are read.
    const auto bzip2 = make("bz.zip", [](std::string& b) { kv::test::patch_both_headers(b, 8, 10, 12); });
    // The second entry's local header lost its signature.
    const auto local = make("local.zip", [](std::string& b) {
        // at(1) is the offset of the second local header's signature, whose first byte is
        // overwritten.
        b[kv::test::find_records(b, kv::test::kLocalHeader).at(1)] = 'X';
    });

    fs::create_directories(tmp.path() / "crc");
    kv::test::write_bytes(tmp.path() / "crc/second.txt", "old");
    // first.txt was written before second.txt failed its CRC.
    EXPECT_EQ(extract_error(crc, tmp.path() / "crc"), "CRC error");
    EXPECT_EQ(read_file(tmp.path() / "crc/first.txt"), "first");
    // The damaged entry replaced nothing and left no partial file behind.
    EXPECT_EQ(read_file(tmp.path() / "crc/second.txt"), "old");
    EXPECT_THAT(tree(tmp.path() / "crc"), testing::ElementsAre("first.txt", "second.txt"));

    // Every entry carries the flag, so the first entry already fails and nothing is written.
    EXPECT_EQ(extract_error(encrypted, tmp.path() / "enc"), "No password provided");
    EXPECT_FALSE(fs::exists(tmp.path() / "enc/first.txt"));

    EXPECT_EQ(extract_error(bzip2, tmp.path() / "bz"), "Compression method not supported");
    EXPECT_FALSE(fs::exists(tmp.path() / "bz/first.txt"));

    EXPECT_EQ(extract_error(local, tmp.path() / "local"), "Not a zip archive");
    // The first entry's header is intact, so it is written before the second fails.
    EXPECT_THAT(tree(tmp.path() / "local"), testing::ElementsAre("first.txt"));
}

// What every archive in fixtures/ holds (make-archives builds them from this tree).
std::vector<std::pair<std::string, std::string>> fixture_files() {
    // 2000 lines of 26 bytes each give 52,000 bytes of runtime text.
    std::string runtime;
    char line[64];
    for (int i = 1; i <= 2000; ++i) {
        std::snprintf(line, sizeof line, "line %05d of the runtime\n", i);
        runtime += line;
    }
    return {{"bin/java.exe", runtime}, {"stored.txt", "plain"}, {"моды/мод.jar", "мод"}};
}

TEST(ExtractArchive, UnpacksWhatCommonZipWritersMake) {
    // Data descriptors (zip and jar writing a stream, bsdtar), zip64 records on small entries,
    // "./" entries, extra fields of every kind, UTF-8 names with and without their flag.
    TempFolder tmp;
    // Each name is a fixture zip under KV_ARCHIVE_FIXTURES, each from a different writer.
    for (const char* name : {"infozip", "infozip-pipe", "infozip-zip64", "jar", "bsdtar", "bsdtar-zip64", "7z"}) {
        SCOPED_TRACE(name);
        const auto out = tmp.path() / name;
        EXPECT_EQ(extract_error(fs::path(KV_ARCHIVE_FIXTURES) / (std::string(name) + ".zip"), out), "");
        std::vector<std::string> want{"bin/", "bin/java.exe", "empty/", "stored.txt", "моды/", "моды/мод.jar"};
        // The META-INF entries go first because the tree is sorted by bytes, and uppercase ASCII
        // sorts before lowercase.
        if (name == std::string("jar")) want.insert(want.begin(), {"META-INF/", "META-INF/MANIFEST.MF"});
        EXPECT_EQ(tree(out), want);
        for (const auto& [file, content] : fixture_files()) EXPECT_TRUE(read_file(out / file) == content) << file;
    }
}

TEST(ExtractArchive, ARepeatedNameReplacesTheEarlierFileAndHeaderTimesMayDiffer) {
    TempFolder tmp;
    const auto repeated = tmp.path() / "repeated.zip";
    // "dir/samX" has the same length as "dir/same", so changing index 7 to 'e' keeps every offset
    // and size valid while making two entries share one name.
    kv::test::write_zip(repeated, {{"dir/same", "first"}, {"dir/samX", "second"}, {"other", "other"}});
    std::string bytes = read_file(repeated);
    for (std::size_t at = bytes.find("dir/samX"); at != std::string::npos; at = bytes.find("dir/samX", at))
        bytes[at + 7] = 'e';
    kv::test::write_bytes(repeated, bytes);

    // Writers that take the time once for the local header and again for the directory.
    const auto times = tmp.path() / "times.zip";
    kv::test::write_zip(times, {{"a.txt", "a"}, {"b.txt", "b", true}});
    bytes = read_file(times);
    // Offset 10 of the local header is its modification time. Setting it to 0x1234 makes it differ
    // from the central header, and the extraction must still succeed.
    for (const auto at : kv::test::find_records(bytes, kv::test::kLocalHeader)) kv::test::put16(bytes, at + 10, 0x1234);
    kv::test::write_bytes(times, bytes);

    EXPECT_EQ(extract_error(repeated, tmp.path() / "repeated"), "");
    // The later entry with the same name wins.
    EXPECT_EQ(read_file(tmp.path() / "repeated/dir/same"), "second");
    EXPECT_EQ(read_file(tmp.path() / "repeated/other"), "other");
    EXPECT_EQ(extract_error(times, tmp.path() / "times"), "");
    EXPECT_EQ(read_file(tmp.path() / "times/b.txt"), "b");
}

TEST(ExtractArchive, SizesThatDisagreeWithTheDataAreRefused) {
    TempFolder tmp;
    const auto archive = tmp.path() / "sizes.zip";
    for (const bool store : {false, true}) {
        kv::test::write_zip(archive, {{"a.txt", std::string(1000, 'a'), store}});
        const std::string good = read_file(archive);
        // The uncompressed size in the directory (the one the reader goes by), one byte off.
        for (const int delta : {-1, 1}) {
            std::string bytes = good;
            // Offset 24 of the central header holds the uncompressed size. 1000 ± 1 fits in its
            // low 16 bits, and the high bytes stay zero.
            for (const auto at : kv::test::find_records(bytes, kv::test::kCentralHeader))
                kv::test::put16(bytes, at + 24, static_cast<std::uint16_t>(1000 + delta));
            kv::test::write_bytes(archive, bytes);
            const auto out = tmp.path() / ("out" + std::to_string(store) + std::to_string(delta));
            EXPECT_EQ(extract_error(archive, out), "Zip archive inconsistent") << store << delta;
            // Whether the size is one short or one long, nothing may remain, not even the out
            // folder.
            EXPECT_THAT(tree(out), testing::IsEmpty()) << store << delta;
        }
    }
}

TEST(ExtractArchive, UnfinishedFilesNeverTakeTheNameOfAnEntryOrOfAFileOnDisk) {
    TempFolder tmp;
    const auto out = tmp.path() / "out";
    // "b.kvpart" is on disk already (a listed file that the archive does not hold).
    tmp.write("out/b.kvpart", "on disk");
    const auto few = tmp.path() / "few.zip";
    kv::test::write_zip(few, {{"a.kvpart", "entry a.kvpart"}, {"a", "entry a"}, {"b", "entry b"},
                              {"c.kvpart/inner", "entry inner"}, {"c", "entry c"}});
    EXPECT_EQ(extract_error(few, out), "");
    // a.kvpart from the archive is not taken for an unfinished a, and the b.kvpart already on disk
    // is kept. c.kvpart is a folder, yet c is still written.
    EXPECT_THAT(tree(out), testing::ElementsAre("a", "a.kvpart", "b", "b.kvpart", "c", "c.kvpart/",
                                                "c.kvpart/inner"));
    EXPECT_EQ(read_file(out / "a"), "entry a");
    EXPECT_EQ(read_file(out / "a.kvpart"), "entry a.kvpart");
    EXPECT_EQ(read_file(out / "b.kvpart"), "on disk");
    EXPECT_EQ(read_file(out / "c.kvpart/inner"), "entry inner");

    // Unpacked side by side: every name beside the partial name of another entry.
    const auto many = tmp.path() / "many.zip";
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 80; ++i) {
        const std::string name = "f" + std::to_string(i);
        // There are 80 pairs, 160 entries in all. Each size differs by index, beside a twin that
        // carries a partial-looking name.
        entries.push_back({name, std::string(20'000 + i, 'x')});
        entries.push_back({name + ".kvpart", "partial-looking " + name});
    }
    kv::test::write_zip(many, entries);
    // Three rounds go into fresh folders, since a race between side-by-side writers may show only
    // on some runs.
    for (int round = 0; round < 3; ++round) {
        const auto side = tmp.path() / ("side" + std::to_string(round));
        EXPECT_EQ(extract_error(many, side), "");
        EXPECT_EQ(tree(side).size(), entries.size());
        for (const auto& entry : entries) ASSERT_TRUE(read_file(side / entry.name) == entry.data) << entry.name;
    }
}

TEST(ExtractArchive, CancelIsReadBeforeEachEntry) {
    TempFolder tmp;
    const auto archive = tmp.path() / "a.zip";
    kv::test::write_zip(archive, {{"a.txt", "a"}});
    std::atomic<bool> cancel{true};
    // The flag is already set, so no entry starts.
    EXPECT_EQ(extract_error(archive, tmp.path() / "out", &cancel), "CANCELLED");
    EXPECT_FALSE(fs::exists(tmp.path() / "out/a.txt"));
    cancel = false;
    // Once the flag is cleared, the same destination unpacks normally.
    EXPECT_EQ(extract_error(archive, tmp.path() / "out", &cancel), "");
    EXPECT_EQ(read_file(tmp.path() / "out/a.txt"), "a");
}

TEST(ExtractArchive, KeepsTheOwnersExecuteBitOfAUnixArchiveOnly) {
    TempFolder tmp;
    const auto archive = tmp.path() / "jre.zip";
    // External attributes keep the Unix mode in their upper 16 bits.
    const zip_uint32_t runnable = (S_IFREG | 0755u) << 16, plain = (S_IFREG | 0644u) << 16;
    const zip_uint32_t others_only = (S_IFREG | 0655u) << 16;  // group and others may run it, the owner not
    kv::test::write_zip(archive, {{"bin/java", "#!", false, std::pair{ZIP_OPSYS_UNIX, runnable}},
                                  {"lib/rt.jar", "jar", false, std::pair{ZIP_OPSYS_UNIX, plain}},
                                  {"bin/odd", "x", false, std::pair{ZIP_OPSYS_UNIX, others_only}},
                                  {"bin/dos.exe", "MZ", false, std::pair{ZIP_OPSYS_DOS, runnable}},
                                  {"release", "JAVA_VERSION=8"}});
    // Fixing the umask at 022 makes the expected modes independent of the test's environment; it
    // is restored right after.
    const mode_t old_mask = ::umask(022);
    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    ::umask(old_mask);
    const auto mode = [&](const char* name) {
        return fs::status(tmp.path() / "out" / name).permissions() & fs::perms::all;
    };
    using P = fs::perms;
    // 0666 masked by 022 gives 0644. The owner's execute bit is added only for a Unix entry whose
    // own mode has it. bin/odd (0655) lacks it, and its group and others bits are not copied. The
    // DOS entry's bits are ignored.
    const P umask_mode = P::owner_read | P::owner_write | P::group_read | P::others_read;
    EXPECT_EQ(mode("bin/java"), umask_mode | P::owner_exec);
    EXPECT_EQ(mode("lib/rt.jar"), umask_mode);
    EXPECT_EQ(mode("bin/odd"), umask_mode);
    EXPECT_EQ(mode("bin/dos.exe"), umask_mode);
    EXPECT_EQ(mode("release"), umask_mode);
}

TEST(ExtractArchive, ReadsTheZip64FormOfTheDirectory) {
    // More than 65,535 entries need the zip64 end records.
    TempFolder tmp;
    const auto archive = tmp.path() / "many.zip";
    std::vector<ZipEntry> entries;
    // 65,600 stored empty entries spread over 16 folders, plus last.txt, exceed 65,535, so the
    // writer needs zip64 end records.
    for (int i = 0; i < 65'600; ++i) entries.push_back({"d" + std::to_string(i % 16) + "/" + std::to_string(i), "", true});
    entries.push_back({"last.txt", "last"});
    kv::test::write_zip(archive, entries);
    // 0x06064b50 is the signature of the zip64 end of central directory record.
    ASSERT_FALSE(kv::test::find_records(read_file(archive), 0x06064b50).empty());

    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    EXPECT_EQ(read_file(tmp.path() / "out/last.txt"), "last");
    // 65,539 = 16 × 4,096 + 3, so this entry lands in d3.
    EXPECT_TRUE(fs::exists(tmp.path() / "out/d3/65539"));
}

TEST(ExtractArchive, FindsALocalHeaderByItsZip64Offset) {
    // Past 4 GiB an entry's offset moves into its zip64 extra field: the 32-bit field holds all
    // ones. Written here into a small archive by hand.
    TempFolder tmp;
    const auto archive = tmp.path() / "offset64.zip";
    kv::test::write_zip(archive, {{"first.txt", "first"}, {"second.txt", "second"}});
    std::string bytes = read_file(archive);
    const std::size_t central = kv::test::find_records(bytes, kv::test::kCentralHeader).at(1);
    // Reads size bytes at at as a little-endian number.
    const auto field = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int k = size - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
        return value;
    };
    // In the central header, offset 42 holds the local header's offset, 28 the name length and 30
    // the extra length; the fixed part is 46 bytes.
    const std::uint32_t offset = field(central + 42, 4);
    const std::size_t extra_end = central + 46 + field(central + 28, 2) + field(central + 30, 2);
    // A zip64 extra field: id 0x0001 and data size 8, then the 8-byte offset whose low 4 bytes are
    // the old offset and whose high 4 bytes are zero, 12 bytes in all.
    std::string zip64{'\x01', '\x00', '\x08', '\x00'};
    for (int k = 0; k < 8; ++k) zip64 += static_cast<char>(k < 4 ? (offset >> (8 * k)) & 0xFF : 0);
    bytes.insert(extra_end, zip64);
    kv::test::put16(bytes, central + 30, static_cast<std::uint16_t>(field(central + 30, 2) + zip64.size()));
    for (int k = 0; k < 4; ++k) bytes[central + 42 + static_cast<std::size_t>(k)] = '\xFF';
    // 0x06054b50 is the end record. Its offset 12, the directory size, grows by the same 12 bytes
    // so the directory still adds up; the directory start is unchanged.
    const std::size_t end = kv::test::find_records(bytes, 0x06054b50).at(0);
    kv::test::put16(bytes, end + 12, static_cast<std::uint16_t>(field(end + 12, 2) + zip64.size()));
    kv::test::write_bytes(archive, bytes);

    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    EXPECT_EQ(read_file(tmp.path() / "out/second.txt"), "second");
}

}  // namespace

namespace {

// Each text is distinct and easy to find in a stored archive; "%03d" keeps it at one length up to
// 999.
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
    // Entries 121–124 go into "blocked/", but each round first writes a file named blocked, so
    // they fail fast while 120 is still running.
    for (const int i : {121, 122, 123, 124}) entries[static_cast<std::size_t>(i)].name = "blocked/f" + std::to_string(i);
    kv::test::write_zip(archive, entries);
    std::string bytes = read_file(archive);
    // The first occurrence of numbered(120) lies at the end of entry 120's stored data; its 'e'
    // becomes 'E'.
    bytes[bytes.find(numbered(120))] = 'E';
    kv::test::write_bytes(archive, bytes);

    for (int round = 0; round < 5; ++round) {
        const auto out = tmp.path() / ("out" + std::to_string(round));
        tmp.write(out.filename() / "blocked", "file");
        // The error must be entry 120's CRC error, the first bad entry in directory order, even if
        // a later one failed sooner. Entries 0 to 119 must all be there.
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
        // i copies of "x/../" in front still resolve to "same", giving 100 distinct names for one
        // file.
        for (int k = 0; k < i; ++k) name = "x/../" + name;  // distinct stored names, one target
        // The first entry takes long to write, so unpacked side by side it would win.
        entries.push_back({name, i == 0 ? std::string(40'000'000, 'e') : numbered(i)});
    }
    kv::test::write_zip(archive, entries);
    EXPECT_EQ(extract_error(archive, tmp.path() / "out"), "");
    // The last entry, 99, must own the file, as it would in sequential order.
    EXPECT_EQ(read_file(tmp.path() / "out/same"), numbered(99));

    std::atomic<bool> cancel{true};
    EXPECT_EQ(extract_error(archive, tmp.path() / "cancelled", &cancel), "CANCELLED");
    // With the flag set before the start, no entry of the large archive is written.
    EXPECT_FALSE(fs::exists(tmp.path() / "cancelled/same"));
}

}  // namespace
