/*
 * Checks prune_extra_files on real temporary folders: it deletes files under the given folder that
 * the KeepSet does not list and whose extension marks a program file or archive, logging each
 * deletion to stderr. Listed files, other file types, files in protected folders and anything
 * reached through a link are left in place, and a missing folder raises no error. files_below
 * reads back what is left as sorted relative paths.
 */
#include "update/prune.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::TempFolder;

// recursive_directory_iterator does not descend into links to folders by default, so a linked
// folder shows up once as an entry.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) found.push_back(it->path().lexically_relative(folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

// The nine unlisted .jar, .so, .dll, .exe, .dylib and .zip files go, in any letter case and at any
// depth. Names that are only an extension or lack one stay, as do other extensions such as
// .JAR.txt, listed files, and files in protected folders, which here include names in capitals or
// with text around them such as Config-Extra.
TEST(PruneExtraFiles, DeletesOnlyUnlistedProgramFilesOutsideProtectedFolders) {
    TempFolder root;
    const fs::path client = root.path() / "Client";
    for (const char* name :
         {"old.jar", "X.JAR", "lib.so", "a.dll", "b.exe", "c.dylib", "d.zip", "kept.jar", "mods/stale.jar",
          "mods/deep/er/native.so", "options.txt", "notes.JAR.txt", ".jar", "jar", "saves/x.jar",
          "Config-Extra/x.jar", "my-resourcepacks-2/p.zip", "CRASH-REPORTS/c.jar", "CustomNPCs/n.jar",
          "diverseNPC/d.jar", "JourneyMap/j.jar", "mods/config/x.jar", "mods/listed.jar"})
        root.write(fs::path("Client") / name, "x");

    kv::KeepSet keep;
    keep.add(client / "kept.jar");
    keep.add(client / "mods" / "listed.jar");
    keep.add(client / "missing.jar");  // listed but absent: nothing to do

    testing::internal::CaptureStderr();
    kv::prune_extra_files(client, keep);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_THAT(files_below(client),
                testing::ElementsAre(".jar", "CRASH-REPORTS/c.jar", "Config-Extra/x.jar", "CustomNPCs/n.jar",
                                     "JourneyMap/j.jar", "diverseNPC/d.jar", "jar", "kept.jar",
                                     "mods/config/x.jar", "mods/listed.jar", "my-resourcepacks-2/p.zip",
                                     "notes.JAR.txt", "options.txt", "saves/x.jar"));
    EXPECT_NE(log.find("[update] удаляю лишний файл " + (client / "old.jar").string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("[update] удаляю лишний файл " + (client / "mods/deep/er/native.so").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9);  // old X lib a b c d stale native
}

TEST(PruneExtraFiles, KeepsListedFilesWhateverTheSeparatorsButNotTheLetterCase) {
    // On a file system where names that differ in letter case are different files, a listed
    // "m1.jar" beside an unlisted "M1.JAR" would have the game load the mod twice.
    TempFolder root;
    const fs::path client = root.path() / "client";
    root.write("client/mods/m1.jar", "x");
    root.write("client/mods/M1.JAR", "x");
    root.write("client/Mods/Forge.JAR", "x");
    root.write("client/mods2/a.jar", "x");
    root.write("client/other.jar", "x");

    // Mods/Forge.JAR goes because only mods/forge.jar is listed. The backslashes are ordinary name
    // characters where / is the separator, so add must treat them as separators and drop the "."
    // for mods2/a.jar to be kept.
    kv::KeepSet keep;
    keep.add(client / "mods" / "m1.jar");
    keep.add(client / "mods" / "forge.jar");            // listed in another letter case: another file
    keep.add(root.path() / "client\\mods2\\.\\a.jar");  // other separators and a "." component
    testing::internal::CaptureStderr();
    kv::prune_extra_files(client, keep);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(files_below(client), testing::ElementsAre("mods/m1.jar", "mods2/a.jar"));
}

TEST(PruneExtraFiles, NeverLeavesTheFolderThroughLinks) {
    TempFolder root;
    const fs::path client = root.path() / "client";
    const auto outside_jar = root.write("outside/precious.jar", "x");
    root.write("client/inner.jar", "x");
    fs::create_directory_symlink(root.path() / "outside", client / "linked-folder");
    fs::create_directory_symlink(root.path() / "outside", client / "linked-folder.jar");
    fs::create_symlink(outside_jar, client / "linked-file.jar");
    fs::create_symlink(root.path() / "nowhere", client / "dangling.jar");

    testing::internal::CaptureStderr();
    kv::prune_extra_files(client, kv::KeepSet{});
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::exists(outside_jar));  // nothing outside the folder is touched
    // The link to an outside file and the dangling link are removed as links. Both links to
    // folders stay, even the one with a .jar name, and precious.jar survives because the walk
    // never enters the linked folder.
    EXPECT_THAT(files_below(client), testing::ElementsAre("linked-folder", "linked-folder.jar"));
}

TEST(PruneExtraFiles, MissingFolderIsNoError) {
    TempFolder root;
    kv::prune_extra_files(root.path() / "absent", kv::KeepSet{});
}

}  // namespace
