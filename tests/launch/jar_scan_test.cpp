// The jar files of a client: their order, the filters of the module-based command line, and the
// folder listing the natives and version scans use.

#include "launch/jar_scan.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::TempFolder;
using testing::ElementsAre;

// Paths outside the base get a leading "..": for example root/already.jar, taken relative to
// root/libraries, becomes "../already.jar".
std::vector<std::string> relative_to(const fs::path& base, const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.lexically_relative(base).string());
    return texts;
}

TEST(CollectJars, SortsNamesByBytesWalksFoldersInPlaceAndTakesJarInAnyCase) {
    TempFolder root;
    const fs::path libs = root / "libraries";
    for (const char* name : {"b.jar", "B.jar", "a/z.jar", "a/Y.JAR", "a.jar", "Z/x.Jar", "_x.jar", ".jar", "..jar",
                             "notes.jar.txt", "jar", "x.jarx", "файл.jar", "deep/er/est/d.jar"})
        root.write(fs::path("libraries") / name, "x");
    fs::create_directories(libs / "empty");
    root.write("elsewhere/e.jar", "x");
    fs::create_directory_symlink(root / "elsewhere", libs / "link-to-folder");
    fs::create_symlink(root / "elsewhere" / "e.jar", libs / "link.jar");
    fs::create_symlink(root / "missing.jar", libs / "dangling.jar");

    // The jar listed beforehand stays at the front, and the found jars follow it.
    std::vector<fs::path> jars{root / "already.jar"};  // appended to, never cleared
    kv::collect_jars(libs, jars);
    EXPECT_THAT(relative_to(libs, jars),
                ElementsAre("../already.jar", "..jar", "B.jar", "Z/x.Jar", "_x.jar", "a/Y.JAR", "a/z.jar", "a.jar",
                            "b.jar", "deep/er/est/d.jar", "link-to-folder/e.jar", "link.jar", "файл.jar"));
}

TEST(CollectJars, LinksBackIntoTheWalkEndThereAndAMissingFolderGivesNothing) {
    TempFolder root;
    const fs::path libs = root / "libraries";
    root.write("libraries/a/one.jar", "x");
    // The links "up" and "self" lead back into folders already in the walk and add nothing, while
    // "b" is a second way into "a" and is walked once.
    fs::create_directory_symlink(libs, libs / "a" / "up");     // back to the top
    fs::create_directory_symlink(libs / "a", libs / "a" / "self");  // to itself
    fs::create_directory_symlink(libs / "a", libs / "b");      // a second way to the same folder

    std::vector<fs::path> jars;
    kv::collect_jars(libs, jars);
    EXPECT_THAT(relative_to(libs, jars), ElementsAre("a/one.jar", "b/one.jar"));

    // A missing path and a path to a plain file add nothing and do not throw, as the unchanged
    // count of two shows.
    kv::collect_jars(root / "absent", jars);
    kv::collect_jars(root / "libraries" / "a" / "one.jar", jars);  // a file is no folder
    EXPECT_EQ(jars.size(), 2u);
}

TEST(LibraryFilter, RejectsNeoForgeClientExtraAndTheVersionsClientJarByFileName) {
    kv::ServerProfile profile;
    profile.version = "1.21.1";
    const struct {
        const char* jar;
        bool kept;
    } cases[] = {
        {"libs/neoforge-21.1.218-universal.jar", false},
        {"neoforge-", false},
        {"neoforge.jar", true},
        {"NeoForge-21.jar", true},  // letter case counts
        {"x/neoforge-dir/lib.jar", true},  // only the file name is looked at
        {"mod-client-extra.jar", false},
        {"client-extra", false},
        {"1.21.1/1.21.1-client.jar", false},
        {"1.21.1-client.JAR", true},
        {"1.21.1.jar", true},
        {"1.21-client.jar", true},
    };
    // The cases show the whole file name being judged: "neoforge-" in lowercase and "client-extra"
    // reject it, and so does exactly "{version}-client.jar" for version 1.21.1. A different letter
    // case, a shorter version or "-dir" in a folder name keeps it.
    for (const auto& c : cases) EXPECT_EQ(kv::library_filter(profile, c.jar), c.kept) << c.jar;
}

TEST(ModuleJarFilter, KeepsExactNamesInListOrderDuplicatesIncluded) {
    const std::vector<fs::path> jars{"l/asm-tree-9.5.jar", "l/ASM-9.5.jar",        "l/asm-9.5.jar",
                                     "m/asm-9.5.jar",      "l/asm-9.5.jar.bak",    "l/lib.jar",
                                     "l/JarJarFileSystems-0.4.1.jar", "l/jarjarfilesystems-0.4.1.jar"};
    // The result keeps the input order and exact letter case, and it keeps two files of the same
    // name from different folders. "ASM-9.5.jar", the ".bak" copy and the lowercase jarjar name
    // are dropped.
    EXPECT_THAT(kv::module_jar_filter(jars),
                ElementsAre("l/asm-tree-9.5.jar", "l/asm-9.5.jar", "m/asm-9.5.jar", "l/JarJarFileSystems-0.4.1.jar"));
}

TEST(ListSubfolders, GivesFoldersAndLinksToFoldersOnly) {
    TempFolder root;
    fs::create_directories(root / "natives" / "linux64");
    fs::create_directories(root / "elsewhere");
    root.write("natives/x64.so", "x");
    fs::create_directory_symlink(root / "elsewhere", root / "natives" / "link");
    fs::create_symlink(root / "missing", root / "natives" / "dangling");

    // Only the plain folder and the link to a folder count; the file and the dangling link do not,
    // and the order is not fixed.
    EXPECT_THAT(relative_to(root.path(), kv::list_subfolders(root / "natives")),
                testing::UnorderedElementsAre("natives/linux64", "natives/link"));
    EXPECT_TRUE(kv::list_subfolders(root / "absent").empty());
}

}  // namespace
