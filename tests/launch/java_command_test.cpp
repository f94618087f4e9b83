// The game's command line in both forms, built against real client folders.

#include "config/config.hpp"
#include "core/error.hpp"
#include "launch/bridge_archive.hpp"
#include "launch/java_command.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::EnvGuard;
using kv::test::read_file;
using kv::test::TempFolder;
using testing::ElementsAre;
using testing::ElementsAreArray;

// These bytes are passed to every build, and the installed bridge file is compared against them.
const std::string kBridge = "PK bridge stand-in";

// The arguments that follow `flag` (one value each).
std::string after(const std::vector<std::string>& args, std::string_view flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    // Gives "<absent>" both when the flag is missing and when the flag is the last argument and
    // has no value.
    return it == args.end() || it + 1 == args.end() ? "<absent>" : *(it + 1);
}

class JavaCommandTest : public testing::Test {
protected:
    void SetUp() override {
        config_ = kv::default_config();
        config_.host = "launcher.test";
        config_.port = 7241;
        // 3072 becomes "-Xms3072M" and "-Xmx3072M" in both command forms.
        config_.settings.ram = 3072;
        // The spaces around the folder must be trimmed, since the bridge is expected under
        // root_/data/bridge.
        config_.settings.dir = "  " + (root_ / "data").string() + " ";
        // The leading and trailing slashes are stripped, so this resolves to updates/jdk, where
        // the java file below is created.
        profile_.java_path64 = "/jdk/";
        root_.write("updates/jdk/bin/java", "");
        fs::create_directories(root_ / "tmp");
        // TMPDIR is set so that the natives mirror for non-ASCII client folders lands inside the
        // temporary root.
        env_.set("TMPDIR", root_ / "tmp");  // where a natives mirror goes
    }

    // When the profile has no name, the server key names the client folder under updates.
    kv::JavaCommand build(std::string_view key = "srv", std::string_view token = "tok") {
        return kv::build_java_command(config_, updates_, key, profile_, "Steve", token,
                                      std::as_bytes(std::span(kBridge)));
    }

    // The error text of a build that must fail.
    std::string failure(std::string_view key = "srv") {
        try {
            build(key);
        } catch (const kv::Error& e) {
            // Only kv::Error is caught, so any other exception still fails the test.
            return e.display();
        }
        return "no error";
    }

    // A file of the client folder "updates/{client}".
    void client_file(const std::string& client, const std::string& relative, std::string_view content = "x") {
        root_.write(fs::path("updates") / client / relative, content);
    }

    std::string text(const fs::path& path) const { return path.string(); }

    TempFolder root_;
    EnvGuard env_;
    fs::path updates_ = root_ / "updates";
    fs::path bridge_ = root_ / "data" / "bridge" / "kestrova-bridge.jar";
    kv::Config config_;
    kv::ServerProfile profile_;
};

TEST_F(JavaCommandTest, LaunchWrapperFormInFull) {
    profile_.name = "Classic";
    profile_.version = "1.7.10";
    // "-Xmx4G" and "-Xms1G" are dropped in favour of the configured memory, while "-xmx1G" in
    // lowercase is passed through.
    profile_.jvm_args = {"-XX:+UseG1GC", "-Xmx4G", "-Xms1G", "-xmx1G", "-Dfoo=bar"};
    // The tweakers are split on commas and trimmed, and blank ones are dropped, which gives "a.B",
    // "c.D" and "e.F".
    profile_.tweakers = {" a.B , c.D ", "   ", "e.F"};
    for (const char* file : {"forge.jar", "minecraft.jar", "versions/1.7.10/1.7.10.jar", "libraries/b/B.jar",
                             "libraries/a.jar", "natives/linux64/liblwjgl.so", "options.txt"})
        client_file("Classic", file);

    const kv::JavaCommand command = build();
    const std::string c = text(updates_ / "Classic");
    const std::string natives = c + "/natives/linux64";
    EXPECT_EQ(command.java, updates_ / "jdk" / "bin" / "java");
    EXPECT_EQ(command.game_dir, updates_ / "Classic");
    // In this form the class path puts minecraft.jar and forge.jar first, then the versions jars,
    // then the libraries in byte order, and the bridge last. options.txt is not listed, and the
    // natives folder is natives/linux64.
    EXPECT_THAT(command.args,
                ElementsAreArray(std::vector<std::string>{
                    "-XX:+UseG1GC", "-xmx1G", "-Dfoo=bar", "-Xms3072M", "-Xmx3072M",
                    "-Dorg.lwjgl.librarypath=" + natives, "-Dnet.java.games.input.librarypath=" + natives,
                    "-Djava.library.path=" + natives, "-Dfml.ignoreInvalidMinecraftCertificates=true",
                    "-Dfml.ignorePatchDiscrepancies=true", "-Dhttp.agent=Minecraft",
                    "-Dkestrova.launcher=launcher.test:7241", "-cp",
                    c + "/minecraft.jar:" + c + "/forge.jar:" + c + "/versions/1.7.10/1.7.10.jar:" + c +
                        "/libraries/a.jar:" + c + "/libraries/b/B.jar:" + text(bridge_),
                    "net.minecraft.launchwrapper.Launch", "--session", "tok", "--username", "Steve", "--version",
                    "1.7.10", "--gameDir", c, "--assetsDir", text(updates_ / "asset1.7.10"), "--tweakClass", "a.B",
                    "--tweakClass", "c.D", "--tweakClass", "e.F"}));
    EXPECT_EQ(read_file(bridge_), kBridge);
}

TEST_F(JavaCommandTest, TheCompiledInBridgeArchiveIsInstalledWithoutBeingNamed) {
    client_file("srv", "minecraft.jar");
    // This overload takes no bytes, and what it installs equals kv::bridge_archive().
    const auto command = kv::build_java_command(config_, updates_, "srv", profile_, "Steve", "tok");
    const auto archive = kv::bridge_archive();
    EXPECT_EQ(read_file(bridge_), std::string(reinterpret_cast<const char*>(archive.data()), archive.size()));
    EXPECT_THAT(after(command.args, "-cp"), testing::EndsWith(":" + text(bridge_)));
}

TEST_F(JavaCommandTest, BootstrapLauncherFormInFull) {
    profile_.name = "Neo";
    profile_.version = "1.21.1";
    profile_.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
    // In the bootstrap form the profile's jvm_args and tweakers do not appear at all.
    profile_.jvm_args = {"-Dunused=1"};
    profile_.tweakers = {"unused.Tweak"};
    for (const char* file :
         {"libraries/cpw/bootstraplauncher-2.0.2.jar", "libraries/org/asm-9.5.jar",
          "libraries/net/neoforge-21.1.1-universal.jar", "libraries/x/minecraftforge-9.11.1.1345.jar",
          "libraries/z/lib.jar", "libraries/z/my-client-extra.jar", "versions/1.21.1/1.21.1-client.jar",
          "versions/1.21.1/1.21.1.jar", "versions/neoforge-21.1.77/neoforge-21.1.77.jar"})
        client_file("Neo", file);
    // The asset index id "5" in this file becomes the value of "--assetIndex".
    client_file("Neo", "versions/1.21.1/1.21.1.json", R"({"id": "1.21.1", "assetIndex": {"id": "5", "size": 1}})");
    config_.settings.fullscreen = true;

    const kv::JavaCommand command = build();
    const std::string c = text(updates_ / "Neo");
    const std::string natives = c + "/natives";
    EXPECT_EQ(command.game_dir, updates_ / "Neo");
    // The module path holds only the jars the module filter keeps, and the class path leaves those
    // jars out. The folder versions/neoforge-21.1.77 gives both "--version" and the loader version
    // "21.1.77". The token is also passed as "--uuid", and fullscreen is a single trailing flag.
    EXPECT_THAT(command.args,
                ElementsAreArray(std::vector<std::string>{
                    "-Xms3072M", "-Xmx3072M", "-Djava.net.preferIPv6Addresses=system",
                    "-DignoreList=securejarhandler-3.0.8.jar,asm-9.5.jar,asm-commons-9.5.jar,asm-tree-9.5.jar,"
                    "asm-util-9.5.jar,asm-analysis-9.5.jar,bootstraplauncher-2.0.2.jar,JarJarFileSystems-0.4.1.jar,"
                    "client-extra,neoforge-,1.21.1-client.jar,1.21.1.jar",
                    "-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar", "-Dfml.pluginLayerLibraries=",
                    "-Dfml.gameLayerLibraries=", "-DlibraryDirectory=" + c + "/libraries",
                    "-Djava.library.path=" + natives, "-Djna.tmpdir=" + natives,
                    "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives, "-Dio.netty.native.workdir=" + natives,
                    "-Dhttp.agent=Minecraft", "-Dminecraft.launcher.brand=Kestrova",
                    "-Dkestrova.launcher=launcher.test:7241", "-Dminecraft.launcher.version=0.1.0", "-p",
                    c + "/libraries/cpw/bootstraplauncher-2.0.2.jar:" + c + "/libraries/org/asm-9.5.jar",
                    "--add-modules=ALL-MODULE-PATH", "--add-opens=java.base/java.util.jar=cpw.mods.securejarhandler",
                    "--add-opens=java.base/java.lang.invoke=cpw.mods.securejarhandler",
                    "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
                    "--add-exports=jdk.naming.dns/com.sun.jndi.dns=java.naming", "-cp",
                    c + "/libraries/z/lib.jar:" + c + "/versions/1.21.1/1.21.1.jar:" + text(bridge_),
                    "cpw.mods.bootstraplauncher.BootstrapLauncher", "--launchTarget", "forgeclient", "--username",
                    "Steve", "--accessToken", "tok", "--version", "neoforge-21.1.77", "--gameDir", c, "--assetsDir",
                    c + "/assets", "--assetIndex", "5", "--uuid", "tok", "--clientId", "Kestrova", "--xuid", "0",
                    "--userType", "mojang", "--versionType", "release", "--fml.neoForgeVersion", "21.1.77",
                    "--fml.fmlVersion", "4.0.42", "--fml.mcVersion", "1.21.1", "--fml.neoFormVersion",
                    "20240808.144430", "--fullscreen"}));
}

TEST_F(JavaCommandTest, BootstrapLauncherDefaultsWithoutNeoForgeFolderVersionFileOrModuleJars) {
    profile_.name = "Neo";
    profile_.version = "1.21.1";
    profile_.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
    client_file("Neo", "libraries/z/lib.jar");
    // "Neoforge-1" differs from the lowercase prefix, so the defaults below still apply.
    client_file("Neo", "versions/Neoforge-1/x.jar");  // letter case counts
    const struct {
        const char* version_file;  // absent when null
        const char* index;
    } cases[] = {
        {nullptr, "17"},
        {"not json", "17"},
        {R"({"assetIndex": {"id": 5}})", "17"},
        {R"({"assetIndex": ["id"]})", "17"},
        {R"({"assetIndex": {"id": "9"}} trailing)", "17"},
        {R"({"assetIndex": {"id": ""}})", ""},
    };
    for (const auto& c : cases) {
        fs::remove(updates_ / "Neo" / "versions" / "1.21.1" / "1.21.1.json");
        if (c.version_file) client_file("Neo", "versions/1.21.1/1.21.1.json", c.version_file);
        // Passing an empty token shows that "--accessToken" and "--uuid" carry it through as empty
        // values.
        const auto args = build("srv", "").args;
        // Any file that is missing, is not valid JSON, has no string id or has trailing text falls
        // back to "17", while an empty string id is used as it is.
        EXPECT_EQ(after(args, "--assetIndex"), c.index) << (c.version_file ? c.version_file : "no file");
        EXPECT_EQ(after(args, "--version"), "1.21.1");
        EXPECT_EQ(after(args, "--fml.neoForgeVersion"), "21.1.218");
        EXPECT_EQ(after(args, "--accessToken"), "");
        EXPECT_EQ(after(args, "--uuid"), "");
        EXPECT_EQ(std::find(args.begin(), args.end(), "-p"), args.end());
        // With no module jars there is no "-p" pair, so "--add-modules" follows the launcher
        // version flag directly.
        EXPECT_EQ(after(args, "-Dminecraft.launcher.version=0.1.0"), "--add-modules=ALL-MODULE-PATH");
        EXPECT_EQ(args.back(), "20240808.144430");  // no "--fullscreen"
    }

    // A file named exactly with the prefix is taken as well, which leaves the loader version
    // empty.
    client_file("Neo", "versions/neoforge-");  // a file named just the prefix
    const auto args = build().args;
    EXPECT_EQ(after(args, "--version"), "neoforge-");
    EXPECT_EQ(after(args, "--fml.neoForgeVersion"), "");
}

TEST_F(JavaCommandTest, MainClassChoosesTheFormExactly) {
    client_file("srv", "minecraft.jar");
    const struct {
        const char* main_class;
        const char* on_command_line;
        bool bootstrap;
    } cases[] = {
        {"", "net.minecraft.launchwrapper.Launch", false},
        {"cpw.mods.bootstraplauncher.BootstrapLauncher ", "cpw.mods.bootstraplauncher.BootstrapLauncher ", false},
        {"cpw.mods.bootstraplauncher.bootstraplauncher", "cpw.mods.bootstraplauncher.bootstraplauncher", false},
        {"net.minecraft.client.main.Main", "net.minecraft.client.main.Main", false},
        {"cpw.mods.bootstraplauncher.BootstrapLauncher", "cpw.mods.bootstraplauncher.BootstrapLauncher", true},
    };
    for (const auto& c : cases) {
        profile_.main_class = c.main_class;
        const auto args = build("srv", "").args;
        const auto class_path = std::find(args.begin(), args.end(), "-cp");
        // The main class sits two places after "-cp", because the class path takes exactly one
        // value.
        ASSERT_LT(class_path + 2, args.end()) << c.main_class;
        EXPECT_EQ(*(class_path + 2), c.on_command_line) << c.main_class;
        // Only the exact class name picks the bootstrap form; a trailing space or a different
        // letter case keeps the older form and is put on the command line unchanged.
        EXPECT_EQ(after(args, "--launchTarget") == "forgeclient", c.bootstrap) << c.main_class;
        EXPECT_EQ(after(args, c.bootstrap ? "--accessToken" : "--session"), "") << c.main_class;
    }
}

TEST_F(JavaCommandTest, FullscreenIsTwoArgumentsBeforeTheFoldersInTheOlderForm) {
    client_file("srv", "minecraft.jar");
    profile_.version = "1.12.2";
    config_.settings.fullscreen = true;
    const auto args = build().args;
    const auto at = std::find(args.begin(), args.end(), "--fullscreen");
    ASSERT_NE(at, args.end());
    // In the older form fullscreen is the pair "--fullscreen" "true", placed between the version
    // and "--gameDir".
    EXPECT_THAT(std::vector<std::string>(at - 2, at + 3), ElementsAre("--version", "1.12.2", "--fullscreen", "true", "--gameDir"));
}

TEST_F(JavaCommandTest, FindsJavaUnderBinOrJreWhateverSlashesSurroundItsFolder) {
    client_file("srv", "minecraft.jar");
    for (const char* folder : {"jdk", "/jdk", "jdk/", "//jdk//"}) {
        profile_.java_path64 = folder;
        EXPECT_EQ(build().java, updates_ / "jdk" / "bin" / "java") << folder;
    }
    root_.write("updates/jre8/jre/bin/java", "");
    // A folder at jre8/bin/java is not taken for the executable, so the search goes on to
    // jre8/jre/bin/java.
    fs::create_directories(updates_ / "jre8" / "bin" / "java");  // a folder is no executable
    profile_.java_path64 = "jre8";
    EXPECT_EQ(build().java, updates_ / "jre8" / "jre" / "bin" / "java");
}

TEST_F(JavaCommandTest, FailuresNameWhatIsMissing) {
    profile_.java_path64 = "/missing-jdk/";
    // Java is looked for first, so the bridge folder is not created when it is missing.
    EXPECT_EQ(failure(), "не найдена Java в " + text(updates_ / "missing-jdk"));
    EXPECT_FALSE(fs::exists(root_ / "data" / "bridge"));  // nothing touched before the Java was found

    profile_.java_path64 = "jdk";
    EXPECT_EQ(failure(), "клиент не скачан: " + text(updates_ / "srv"));
    root_.write("updates/srv", "a file, not a folder");
    // A file with the client's name counts as a client that has not been downloaded.
    EXPECT_EQ(failure(), "клиент не скачан: " + text(updates_ / "srv"));

    profile_.name = "Empty";
    client_file("Empty", "versions/1.0/1.0.json", "{}");
    client_file("Empty", "libraries/lib.zip");
    // The .json and .zip files in the client are not jars, so the client has none.
    EXPECT_EQ(failure(), "в клиенте нет jar-файлов (" + text(updates_ / "Empty") + ")");
}

TEST_F(JavaCommandTest, ServerNamesThatLeaveTheUpdatesFolderAreRefused) {
    root_.write("outside/bin/java", "");
    root_.write("updates/srv/minecraft.jar", "x");
    profile_.java_path64 = "../outside";
    // The path is refused even though outside/bin/java exists, and the message quotes the value
    // exactly as the server sent it.
    EXPECT_EQ(failure(), "подозрительный путь от сервера: ../outside");

    profile_.java_path64 = "jdk";
    root_.write("escape/minecraft.jar", "x");
    profile_.name = "../escape";
    EXPECT_EQ(failure(), "подозрительный путь от сервера: ../escape");
}

TEST_F(JavaCommandTest, TheServerKeyNamesAClientWithoutName) {
    client_file("my-key", "minecraft.jar");
    EXPECT_EQ(build("my-key").game_dir, updates_ / "my-key");
}

TEST_F(JavaCommandTest, ANonAsciiClientFolderNamesItsNativesThroughTheMirror) {
    profile_.name = "Выживание";
    root_.write(fs::path("updates") / "Выживание" / "minecraft.jar", "x");
    root_.write(fs::path("updates") / "Выживание" / "natives" / "linux" / "lib.so", "32");
    root_.write(fs::path("updates") / "Выживание" / "natives" / "linux64" / "lib.so", "64");
    // The mirror folder's name has one underscore for each of the nine letters in the client's
    // name.
    const fs::path mirror = root_ / "tmp" / "kestrova-natives" / "_________";
    const auto args = build().args;
    EXPECT_THAT(args, testing::Contains("-Djava.library.path=" + text(mirror)));
    // The linux64 natives are mirrored in preference to the linux ones, so the mirrored file reads
    // "64".
    EXPECT_EQ(read_file(mirror / "lib.so"), "64");
}

}  // namespace
