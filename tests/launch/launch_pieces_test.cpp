// The small rules of a launch and a play: texts, the argument file, the launch log's first line,
// the Java archive fallback, the session probe's request and answer, the fastest preset.

#include "launch/argument_file.hpp"
#include "launch/launch_info.hpp"
#include "launch/launch_log.hpp"
#include "launch/play.hpp"
#include "launch/window_wait.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr std::string_view kBootstrap = "cpw.mods.bootstraplauncher.BootstrapLauncher";

// memory_text turns megabytes into gigabytes with a decimal comma and one decimal, dropping a zero
// decimal: 2560 gives 2,5, 3000 gives 2,9 and 1075, about 1.05, gives 1. launch_info_line leaves
// out the client size when it is 0 and shows 5 << 20 bytes as 5 МБ.
TEST(LaunchInfo, MemoryInGigabytesAndTheClientSize) {
    const std::pair<std::uint32_t, std::string> memory[] = {
        {2048, "2"}, {2560, "2,5"}, {3000, "2,9"}, {1024, "1"}, {512, "0,5"}, {10240, "10"}, {0, "0"}, {1075, "1"},
    };
    for (const auto& [ram, text] : memory) EXPECT_EQ(kv::memory_text(ram), text) << ram;
    EXPECT_EQ(kv::launch_info_line("1.12.2", 2560, 0), "Minecraft 1.12.2 · ОЗУ 2,5 ГБ");
    EXPECT_EQ(kv::launch_info_line("1.16.5", 4096, 5u << 20), "Minecraft 1.16.5 · ОЗУ 4 ГБ · клиент 5 МБ");
}

// Arguments whose (length + 3) sum to `total`.
Args args_summing_to(std::size_t total) {
    // Each of the ten arguments counts 97 + 3 = 100, so the last one gets total − 1000 − 3
    // characters; total must be at least 1003.
    Args args(10, std::string(97, 'a'));  // 10 × 100
    args.push_back(std::string(total - 1000 - 3, 'b'));
    return args;
}

// The boundary is 7000: a sum of exactly 7000 stays on the command line, 7001 needs a file, and an
// empty list never does.
TEST(ArgumentFile, OnlyLongModuleFormCommandLines) {
    EXPECT_FALSE(kv::needs_argument_file(args_summing_to(7000), kBootstrap));
    EXPECT_TRUE(kv::needs_argument_file(args_summing_to(7001), kBootstrap));
    EXPECT_FALSE(kv::needs_argument_file(args_summing_to(70'000), "net.minecraft.launchwrapper.Launch"));
    EXPECT_FALSE(kv::needs_argument_file({}, kBootstrap));
}

TEST(ArgumentFile, QuotedEscapedOnePerLineAndForTheUserOnly) {
    // Each argument is wrapped in double quotes, with backslashes and quotes escaped by a
    // backslash, and lines are joined by one line feed with none after the last; an empty argument
    // becomes an empty quoted pair.
    EXPECT_EQ(kv::argument_file_text({"-cp", R"(C:\a b\"x".jar)", ""}), "\"-cp\"\n\"C:\\\\a b\\\\\\\"x\\\".jar\"\n\"\"");
    EXPECT_EQ(kv::argument_file_text({}), "");

    kv::test::TempFolder temp;
    const fs::path file = temp / "launch-args.txt";
    // An older, longer file with wide permissions is planted first, so the test shows that the new
    // write replaces its content and narrows its mode.
    temp.write("launch-args.txt", "an old file, longer than the new one");
    fs::permissions(file, fs::perms::all);
    // The umask is cleared so that the owner-only mode seen afterwards comes from
    // write_argument_file, not from the process mask.
    const mode_t old_mask = ::umask(0);
    kv::write_argument_file(file, {"--accessToken", "secret"});
    ::umask(old_mask);
    EXPECT_EQ(kv::test::read_file(file), "\"--accessToken\"\n\"secret\"");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);  // no temporary left

    try {
        kv::write_argument_file(temp / "missing" / "launch-args.txt", {"x"});
        FAIL();
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.chain().size(), 1u) << e.display();  // the system's text, no context
    }
}

TEST(LaunchLog, FirstLineMasksTheTokenAndNamesFilesSafely) {
    // An argument equal to the token and each occurrence inside an argument become the
    // placeholder; arguments are joined by single spaces and the header ends with a blank line.
    EXPECT_EQ(kv::launch_log_header("/j/bin/java", {"-cp", "a.jar", "--session", "tok", "-Dx=tok;tok", "--uuid", "tok"}, "tok"),
              "/j/bin/java -cp a.jar --session <token> -Dx=<token>;<token> --uuid <token>\n\n");
    // An empty token masks nothing but an argument that is empty too, as the token it stands for.
    EXPECT_EQ(kv::launch_log_header("java", {"--session", "", "-Xmx1G"}, ""), "java --session <token> -Xmx1G\n\n");
    // With no arguments, the header is the program alone followed by the blank line.
    EXPECT_EQ(kv::launch_log_header("java", {}, "t"), "java\n\n");

    EXPECT_EQ(kv::launch_log_file_name("classic"), "classic-launch.log");
    // Each slash, backslash and NUL byte becomes an underscore, so the name holds no path
    // separator; dots are kept.
    EXPECT_EQ(kv::launch_log_file_name("../../.profile"), ".._.._.profile-launch.log");
    EXPECT_EQ(kv::launch_log_file_name(std::string("a\\b\0c", 5)), "a_b_c-launch.log");
}

// Progress starts at 95 and grows by a quarter per second, so it reaches 99.5 at 18 seconds and
// stays there.
TEST(WindowWait, ProgressAndEarlyExitTexts) {
    EXPECT_EQ(kv::window_wait_progress(0s), 95.0);
    EXPECT_EQ(kv::window_wait_progress(2s), 95.5);
    EXPECT_EQ(kv::window_wait_progress(18s), 99.5);
    EXPECT_EQ(kv::window_wait_progress(90s), 99.5);
    // Exit code 0 gets its own text with no code; any other code, negative ones included, is shown
    // in parentheses.
    EXPECT_EQ(kv::early_exit_text(0, "/d/logs/s-launch.log"), "игра закрылась сразу после запуска. Лог: /d/logs/s-launch.log");
    EXPECT_EQ(kv::early_exit_text(1, "/d/logs/s-launch.log"),
              "игра завершилась сразу после запуска (код 1). Лог: /d/logs/s-launch.log");
    EXPECT_EQ(kv::early_exit_text(-9, "l"), "игра завершилась сразу после запуска (код -9). Лог: l");
}

// Builds a profile in which only java_path64 and java_archive64 are set, the two fields the
// fallback lookup reads.
kv::ServerProfile runtime(std::string path, std::string archive) {
    kv::ServerProfile p;
    p.java_path64 = std::move(path);
    p.java_archive64 = std::move(archive);
    return p;
}

TEST(JavaArchiveFallback, AnotherServersArchiveOrTheArchiveCache) {
    // The first entry is skipped because its archive is blank, and a trailing slash still matches,
    // so first.zip wins over the later second.zip; a query with a leading space is not trimmed and
    // finds only spaced.zip.
    const std::vector<kv::ServerProfile> cache{runtime("java/jre8", " "), runtime("/java/jre17", "j17.zip"),
                                               runtime("java/jre8/", "first.zip"), runtime("java/jre8", "second.zip"),
                                               runtime(" java/jre8", "spaced.zip")};
    const kv::ServerProfile* found = kv::find_shared_java_archive(cache, "java/jre8");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->java_archive64, "first.zip");
    EXPECT_EQ(kv::find_shared_java_archive(cache, "java/jre11"), nullptr);
    EXPECT_EQ(kv::find_shared_java_archive(cache, " java/jre8")->java_archive64, "spaced.zip");

    // An archive path that is given comes back untouched, spaces included; without one, the cache
    // path is built from the runtime path with each slash turned into an underscore.
    EXPECT_EQ(kv::archive_cache_path(std::string("  a.zip "), "java/jre8"), "  a.zip ");
    EXPECT_EQ(kv::archive_cache_path(std::nullopt, "java/jre8"), "archive-cache/java_jre8.zip");
    EXPECT_EQ(kv::archive_cache_path(std::nullopt, "jre"), "archive-cache/jre.zip");
}

// serverId carries the milliseconds since the epoch, and a time before the epoch gives 0; the
// quote in the token is escaped as in JSON.
TEST(SessionProbe, RequestTextAndAnswers) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    EXPECT_EQ(kv::join_request_text("tok\"en", "Игрок", at),
              R"({"accessToken":"tok\"en","serverId":"kv-check-1700000000123","username":"Игрок"})");
    EXPECT_EQ(kv::join_request_text("t", "u", std::chrono::system_clock::time_point(-5s)),
              R"({"accessToken":"t","serverId":"kv-check-0","username":"u"})");

    // An answer counts only if, after trimming ASCII and Unicode spaces such as no-break and em
    // space, it is YES in any letter case.
    const std::pair<std::string_view, bool> answers[] = {
        {"YES", true}, {"yes", true}, {" \tYeS\r\n", true}, {"\u00A0YES\u2003", true},
        {"NO", false}, {"", false},   {"YES!", false},      {"YESYES", false}, {"Y ES", false},
    };
    for (const auto& [answer, valid] : answers) EXPECT_EQ(kv::session_confirmed(answer), valid) << answer;
}

TEST(FastestPreset, HighestSpeedByTotalOrderLaterWinsTies) {
    using S = kv::PresetSpeed;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // A preset with no speed is never chosen; if the highest speed belongs to a host:port that
    // does not parse, nothing is chosen rather than the next best; a preset without a port gets
    // 7241.
    const struct {
        std::vector<S> speeds;
        std::optional<kv::LauncherEndpoint> chosen;
    } cases[] = {
        {{}, std::nullopt},
        {{{"a:1", std::nullopt}}, std::nullopt},
        {{{"a:1", 5.0}, {"b:2", 9.0}, {"c:3", 7.0}}, kv::LauncherEndpoint{"b", 2}},
        {{{"a:1", 5.0}, {"b:2", 5.0}}, kv::LauncherEndpoint{"b", 2}},  // a tie goes to the later preset
        {{{"a:1", 5.0}, {"b:2", std::nullopt}}, kv::LauncherEndpoint{"a", 1}},
        {{{"a:1", 0.0}, {"b:2", -0.0}}, kv::LauncherEndpoint{"a", 1}},  // +0 is above -0
        {{{"a:1", nan}, {"b:2", inf}}, kv::LauncherEndpoint{"a", 1}},   // NaN is above everything
        {{{"a:1", 1.0}, {"bad host:2", 3.0}}, std::nullopt},             // the fastest does not parse
        {{{"a", 1.0}}, kv::LauncherEndpoint{"a", 7241}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.speeds.size()));
        EXPECT_EQ(kv::fastest_preset(c.speeds), c.chosen);
    }
}

}  // namespace
