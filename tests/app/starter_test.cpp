// The command `start` in this process: the headless shell records its events, the reference
// server on loopback lists and serves the launcher, and "the running executable" is a small
// script in the test's folder (never the test program itself).

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/launcher_builds.hpp"
#include "app/self_update.hpp"
#include "app/starter.hpp"
#include "config/config_file.hpp"
#include "config/folders.hpp"
#include "devserver/devserver.hpp"
#include "shell/headless_app.hpp"
#include "support/env_guard.hpp"
#include "support/slow_names.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>

#include <future>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kOldBuild;
using test::kRecordingBuild;
using test::read_file;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Builds the expected payload of an "st" event from its text and progress. The constants below use
// -1 for the two steps before any update, 0 for the start of an update and 100 for the last step.
json st(std::string_view text, double p) { return starter_status_json(text, p); }

// Each expected event is compared whole with the payloads the shell records, so both the text and
// the progress value must match.
const json kConnecting = st("Подключение к серверу", -1);
const json kChecking = st("Проверка обновлений", -1);
const json kReady = st("Запуск лаунчера", 100);
const json kUpdating = st("Обновление лаунчера", 0);
const json kRestarting = st("Перезапуск", 100);

// Sets up a loopback reference server serving files from root. The configuration folder and server
// endpoint are redirected through environment variables. A build is installed at exe, and a
// headless shell sends its "start" command through the dispatcher to start() with this fixture's
// state and options.
class StarterTest : public ::testing::Test {
protected:
    test::TempFolder base;
    fs::path root = base / "root";
    fs::path bin = base / "bin";
    fs::path exe = bin / "kestrova";
    // These are the two names an update uses beside exe. The download ends up at fresh, through
    // its partial path while unfinished. The running build is moved to old_name. The tests check
    // which of them are left.
    fs::path fresh = bin / "kestrova.new.exe";
    fs::path old_name = bin / "kestrova.old.exe";
    test::EnvGuard env;
    std::unique_ptr<devserver::DevServer> server;
    // The live state that start() updates. Tests read copies of its config to see which endpoint
    // was resolved and what choice was kept.
    AppState state{default_config(), false};
    // The command lambda captures this, so changes a test makes to options before run_start()
    // apply to that start.
    StarterOptions options;
    Dispatcher dispatcher;
    std::unique_ptr<HeadlessApp> app;

    // What one start produced. The answer is the command's result, and the lists hold only the
    // events of that start.
    struct Outcome {
        CommandAnswer answer;
        std::vector<json> st;  // "st" payloads in order
        std::vector<json> dl;  // "dl" payloads in order
        std::string err;       // the standard error stream meanwhile
    };

    // The server must exist before KESTROVA_SERVER is set, because endpoint_text() needs its port.
    // KESTROVA_NO_UPDATE is cleared so that a value from the outer environment cannot skip the
    // update check.
    void SetUp() override {
        fs::create_directories(root / "launcher");
        server = std::make_unique<devserver::DevServer>(devserver::Options{.root = root});
        env.set("XDG_CONFIG_HOME", base / "config");
        env.set("KESTROVA_SERVER", endpoint_text().c_str());
        env.unset("KESTROVA_NO_UPDATE");
        test::install_build(exe, kOldBuild);
        // start() swaps whatever this returns, so it points at the installed file and never at the
        // test program.
        options.running_executable = [this] { return exe; };
        // A short read timeout lets the "stalled" download below end in about two seconds.
        options.timeouts.download_read = 2s;
        // Registered as asynchronous, so invoke() returns a future and a test can act while the
        // start is still running.
        dispatcher.add_async("start", [this](Call& c) { return start(c.app(), state, options); });
        ShellSetup setup;
        // The window named here is the one every invoke() in these tests names.
        setup.context.command_windows = {"starter"};
        setup.commands = [this](Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
        app = std::make_unique<HeadlessApp>(std::move(setup));
    }

    std::string endpoint_text() const { return "127.0.0.1:" + std::to_string(server->port()); }
    void serve(const std::string& content) { base.write("root/launcher/Kestrova.exe", content); }

    // Events already recorded are skipped by index, so only this start's events are collected.
    // Standard error is captured from before the invocation until after the shell is synced, so
    // log lines written during the start land in err.
    Outcome run_start() {
        const std::size_t seen = app->events().size();
        testing::internal::CaptureStderr();
        Outcome outcome{app->invoke("starter", "start").get(), {}, {}, {}};
        app->sync();
        outcome.err = testing::internal::GetCapturedStderr();
        const auto events = app->events();
        for (std::size_t i = seen; i < events.size(); ++i) {
            // Every status and download event here is broadcast without a target window.
            EXPECT_FALSE(events[i].target) << "every event goes to every window";
            if (events[i].name == "st") outcome.st.push_back(events[i].payload);
            if (events[i].name == "dl") outcome.dl.push_back(events[i].payload);
        }
        return outcome;
    }

    // The running executable is the one it was, and runs.
    void expect_old_build_in_place() {
        EXPECT_EQ(read_file(exe), kOldBuild);
        // The 0750 mode is checked because an update must keep it. In the update test the new
        // build is expected to carry the same mode.
        EXPECT_EQ(test::file_mode(exe), 0750);
        EXPECT_EQ(test::run_program(exe).out, "old build\n");
    }
};

// Both successful outcomes: "ready" means go on with this build, "restart" means a new build was
// put in place and started.
const CommandAnswer kAnswerReady = CommandAnswer::success("ready");
const CommandAnswer kAnswerRestart = CommandAnswer::success("restart");

TEST(StarterParts, StatusPayloadAndTheListedEntry) {
    // The progress is a double, so -1 prints as -1.0. NaN and infinity become null, since JSON has
    // no numbers for them.
    EXPECT_EQ(starter_status_json("a", -1).dump(), R"({"p":-1.0,"txt":"a"})");
    EXPECT_EQ(starter_status_json("a", std::nan("")).dump(), R"({"p":null,"txt":"a"})");
    EXPECT_EQ(starter_status_json("a", INFINITY).dump(), R"({"p":null,"txt":"a"})");

    // The launcher entry is matched with ASCII case folded, and a hash given as a decimal string
    // counts too. 9223372036854775808 is one past the largest int64, so that entry gives no hash.
    struct Case { const char* list; proto::FileHash hash; };
    const Case cases[] = {
        {R"({"launcher/Kestrova.exe": 5})", 5},
        {R"({"LAUNCHER/kestrova.EXE": "-7", "totalSize": 3})", -7},
        // The first matching key in byte order: capitals sort first.
        {R"({"launcher/kestrova.exe": 2, "launcher/Kestrova.exe": 1})", 1},
        // Listed without a hash: nothing to compare with, and a later spelling does not count.
        {R"({"launcher/KESTROVA.exe": null, "launcher/Kestrova.exe": 1})", std::nullopt},
        {R"({"launcher/Kestrova.exe ": 5, "launcher/Kestrova.exe/x": 5, "Kestrova.exe": 5})", std::nullopt},
        {R"({"launcher/Kestrova.exe": 9223372036854775808})", std::nullopt},
        // Only ASCII letters fold: a Cyrillic "е" is not an "e".
        {"{\"launcher/Kestrova.\xd0\xb5xe\": 5}", std::nullopt},
    };
    // The list is parsed first, and launcher_update_hash sees only the parsed map.
    for (const auto& c : cases) EXPECT_EQ(launcher_update_hash(proto::parse_file_list(c.list)), c.hash) << c.list;

    // Only the text before the first ": " is kept. So "a: b: c" gives "a", while "a:b" has no
    // colon followed by a space and stays whole.
    EXPECT_EQ(outermost_error_line("a: b: c"), "a");
    EXPECT_EQ(outermost_error_line("a:b"), "a:b");
    EXPECT_EQ(outermost_error_line(""), "");
}

// A set but empty variable still skips the check. The endpoint is still resolved and stored (the
// port matches) without any request reaching the server.
TEST_F(StarterTest, NoUpdateVariableSkipsTheCheckWhenValidUnicode) {
    serve(kRecordingBuild);
    env.set("KESTROVA_NO_UPDATE", "");
    Outcome run = run_start();
    EXPECT_EQ(run.answer, kAnswerReady);
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kReady));
    EXPECT_EQ(server->requests(), 0u);
    EXPECT_EQ(state.config.copy().port, server->port());
    expect_old_build_in_place();

    // Not valid Unicode: as if not set, so the check runs (and updates).
    env.set("KESTROVA_NO_UPDATE", "\xff");
    // The served build differs from the installed one, so this run updates.
    run = run_start();
    EXPECT_EQ(run.answer, kAnswerRestart);
}

// Each case must answer "ready" with exactly the three statuses, no download events, and both side
// names absent.
TEST_F(StarterTest, NothingToUpdateGivesReadyAndTouchesNothing) {
    struct Case { const char* name; std::function<void()> arrange; const char* err; };
    const Case cases[] = {
        {"same build listed", [&] { serve(kOldBuild); }, ""},
        {"no launcher listed", [&] { base.write("root/launcher/other.exe", "x"); }, ""},
        {"list refused",
         [&] {
             serve(kRecordingBuild);
             // The refused list is only logged under [update]; the start still answers "ready".
             server->set_faults({{.tag = 2u, .refuse = "закрыто"}});
         },
         "[update] список файлов лаунчера: сервер ответил ошибкой: закрыто\n"},
        // A running executable that cannot be read cannot be compared: no update.
        {"running file unreadable",
         [&] {
             serve(kRecordingBuild);
             // Only the path points at a missing file; the server still offers a different build.
             options.running_executable = [this] { return bin / "missing"; };
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases change the served files, faults and path, so each case restores all three
        // before arranging its own.
        fs::remove_all(root / "launcher");
        server->set_faults({});
        options.running_executable = [this] { return exe; };
        c.arrange();
        const Outcome run = run_start();
        EXPECT_EQ(run.answer, kAnswerReady);
        EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kReady));
        EXPECT_TRUE(run.dl.empty());
        EXPECT_EQ(run.err, c.err);
        expect_old_build_in_place();
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(old_name));
    }
}

// Both failures are logged, the list error first. The answer carries only the outermost line of
// the path error, through the same trimming as outermost_error_line.
TEST_F(StarterTest, UnknownExecutablePathFailsWithItsOutermostLineEvenWithoutAList) {
    server->set_faults({{.tag = 2u, .refuse = "закрыто"}});
    options.running_executable = []() -> fs::path { throw Error("No such file or directory"); };
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, CommandAnswer::failure("не удалось определить путь лаунчера"));
    EXPECT_EQ(run.err,
              "[update] список файлов лаунчера: сервер ответил ошибкой: закрыто\n"
              "[starter] не удалось определить путь лаунчера: No such file or directory\n");
}

// 40 bytes every 100 ms makes the download last long enough for several progress events.
TEST_F(StarterTest, UpdateSwapsTheNewBuildInAndStartsItWithTheEndpoint) {
    serve(kRecordingBuild);
    // Slow enough for the byte-count ticker to report a few times.
    server->set_faults({{.path = "launcher/Kestrova.exe", .drip_bytes = 40, .drip_pause = 100ms}});

    const Outcome run = run_start();
    EXPECT_EQ(run.answer, kAnswerRestart);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating, kRestarting));

    // {"total"} once, the byte counts of the ticker never above it and never going back.
    const auto total = std::count(run.dl.begin(), run.dl.end(), json{{"total", kRecordingBuild.size()}});
    EXPECT_EQ(total, 1);
    std::uint64_t last = 0;
    int counts = 0;
    for (const auto& dl : run.dl) {
        if (!dl.contains("done")) continue;
        ++counts;
        // Each "done" count must be at least the previous one and at most the total. Other
        // payloads, such as the total, are skipped.
        EXPECT_GE(dl["done"].get<std::uint64_t>(), last);
        last = dl["done"];
        EXPECT_LE(last, kRecordingBuild.size());
    }
    // At least two counts show the progress was reported while the download ran, and not only at
    // its end.
    EXPECT_GE(counts, 2) << json(run.dl);

    // The new build is in place with the old one's mode, the old one kept beside it, nothing else.
    EXPECT_EQ(read_file(exe), kRecordingBuild);
    EXPECT_EQ(test::file_mode(exe), 0750);
    EXPECT_EQ(read_file(old_name), kOldBuild);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(proto::partial_path(fresh)));

    // Started in its own folder with exactly these arguments; this process does not wait for it.
    ASSERT_TRUE(test::wait_for_file(bin / "kestrova.args"));
    EXPECT_EQ(read_file(bin / "kestrova.args"),
              bin.string() + "\n--from-starter\n--server\n" + endpoint_text() + "\n");
    // Answering "restart", the live configuration keeps what it had.
    EXPECT_EQ(state.config.copy().host, default_config().host);
}

// Only the upper-case spelling is on disk, but the request for "launcher/Kestrova.exe" is the one
// refused. That proves the download asks for the one fixed spelling.
TEST_F(StarterTest, CaseDifferentListingAsksForTheOneSpelling) {
    base.write("root/launcher/KESTROVA.EXE", kRecordingBuild);
    server->set_faults({{.path = "launcher/Kestrova.exe", .refuse = "спрошено верно"}});
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, kAnswerReady);
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating));
    EXPECT_EQ(run.err, "[update] загрузка обновления: сервер ответил ошибкой: спрошено верно\n");
}

TEST_F(StarterTest, FailedDownloadsLeaveTheRunningBuildAndNoFiles) {
    serve(kRecordingBuild);
    struct Case { const char* name; devserver::Fault fault; const char* err; };
    const Case cases[] = {
        {"refused", {.path = "launcher/Kestrova.exe", .refuse = "нет"}, "сервер ответил ошибкой: нет"},
        {"cut", {.path = "launcher/Kestrova.exe", .close_after = 9 + 20},
         "соединение оборвалось при загрузке launcher/Kestrova.exe"},
        {"stalled", {.path = "launcher/Kestrova.exe", .stall_after = 9 + 20}, "загрузка launcher/Kestrova.exe зависла"},
    };
    // Every case must leave the same state it found: the old build, no fresh or partial file, no
    // old name. So the next case needs no reset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_faults({c.fault});
        const Outcome run = run_start();
        EXPECT_EQ(run.answer, kAnswerReady);
        EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating));
        EXPECT_EQ(run.err, "[update] загрузка обновления: " + std::string(c.err) + "\n");
        expect_old_build_in_place();
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(proto::partial_path(fresh)));
        EXPECT_FALSE(fs::exists(old_name));
        // The endpoint resolved before the download stays in the live configuration even though
        // the download failed.
        EXPECT_EQ(state.config.copy().port, server->port());
    }
}

TEST_F(StarterTest, HashMismatchFailsAndLeavesTheRunningBuild) {
    serve(kRecordingBuild);
    // The server announces one byte less: a download that ends well, of a file that is not the listed one.
    server->set_faults({{.path = "launcher/Kestrova.exe", .length = std::int64_t(kRecordingBuild.size() - 1)}});
    const Outcome run = run_start();
    // Unlike a failed download, which answers "ready", a finished download with the wrong hash
    // fails the whole start.
    EXPECT_EQ(run.answer, CommandAnswer::failure("Ошибка хеширования обновления"));
    EXPECT_EQ(run.err, "[starter] Ошибка хеширования обновления\n");
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating));
    expect_old_build_in_place();
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(old_name));
}

TEST_F(StarterTest, RunningBuildThatCannotBeSetAsideStays) {
    serve(kRecordingBuild);
    base.write("bin/kestrova.old.exe/inside", "x");  // a folder in the way of the old name
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, kAnswerReady);
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating));
    // The rename to the old name is refused because a non-empty folder stands there. The start
    // then keeps the running build and answers "ready".
    EXPECT_EQ(run.err, "[update] не удалось заменить exe: File exists\n");
    expect_old_build_in_place();
    EXPECT_FALSE(fs::exists(fresh));
}

// Sets or clears the immutable flag (root only): such a file takes no second name and cannot be
// replaced.
bool set_immutable(const fs::path& path, bool on) {
    // The file is opened read-only only to reach it with ioctl. The descriptor is closed whether
    // the flag calls succeed or not.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The current flags are read first, so only the immutable bit changes.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(StarterTest, NewBuildThatCannotBePutInPlaceLeavesTheOldOne) {
    serve(kRecordingBuild);
    // Without root or file system support, the flag cannot be set and the test cannot arrange the
    // refusal.
    if (!set_immutable(exe, true)) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
    // No link to an immutable file: the running build is set aside as a copy, then the rename over
    // it is refused.
    const Outcome run = run_start();
    // The flag is cleared right after the start, before the checks, so no later step meets an
    // immutable file.
    set_immutable(exe, false);
    EXPECT_EQ(run.answer, kAnswerReady);
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating));
    EXPECT_EQ(run.err, "[update] не удалось поставить новую версию: Operation not permitted\n");
    expect_old_build_in_place();
    EXPECT_FALSE(fs::exists(old_name));
    EXPECT_EQ(read_file(fresh), kRecordingBuild);  // left for the next start to remove
}

// The served text cannot be executed. The new build is swapped in and its start fails with
// ENOEXEC, then the old build is renamed back and the start fails.
TEST_F(StarterTest, NewBuildThatCannotBeStartedGivesTheOldOneItsPlaceBack) {
    const std::string not_a_program = "no program at all\n";
    serve(not_a_program);
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, CommandAnswer::failure("не удалось запустить новую версию"));
    EXPECT_EQ(run.err, "[starter] не удалось запустить новую версию: Exec format error\n");
    EXPECT_THAT(run.st, ElementsAre(kConnecting, kChecking, kUpdating, kRestarting));
    expect_old_build_in_place();
    EXPECT_FALSE(fs::exists(old_name));
    EXPECT_FALSE(fs::exists(fresh));
}

// The small tmpfs is mounted over bin and hides the build SetUp installed, so it is installed
// again on it.
TEST_F(StarterTest, FullDiskLeavesTheRunningBuildAndFreesTheSpace) {
    test::SmallDisk disk(bin, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::install_build(exe, kOldBuild);
    // The served file is over 512 KiB, twice the 256 KiB disk, so the download runs out of space.
    serve(kRecordingBuild + "#" + std::string(512 * 1024, 'x') + "\n");
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, kAnswerReady);
    EXPECT_THAT(run.err, StartsWith("[update] загрузка обновления: "));
    EXPECT_THAT(run.err, HasSubstr("No space left on device"));
    expect_old_build_in_place();
    EXPECT_FALSE(fs::exists(proto::partial_path(fresh)));
    // More than 200 KiB free on the 256 KiB disk is only possible once the partial download is
    // removed.
    EXPECT_GT(fs::space(bin).available, 200u * 1024) << "the unfinished download is gone";
}

TEST_F(StarterTest, UnreachableServerFailsTheStart) {
    env.unset("KESTROVA_SERVER");
    Config config = default_config();
    // Names under .test never resolve, so every preset fails. The start stops after the first
    // status with a failure.
    config.presets = {{"a", "a.missing.test:7241"}, {"b", "b.missing.test:7241"}};
    save_config(config);
    const Outcome run = run_start();
    EXPECT_EQ(run.answer, CommandAnswer::failure("Ошибка соединения с сервером"));
    EXPECT_EQ(run.err, "[starter] Ошибка соединения с сервером\n");
    EXPECT_THAT(run.st, ElementsAre(kConnecting));
}

// The endpoint resolved from the preset is written into the configuration file. An account another
// process saved meanwhile must survive, so the file is updated as it stands and not overwritten
// with the copy read earlier.
TEST_F(StarterTest, ResolvedEndpointIsStoredIntoTheFileAsItStandsNow) {
    env.unset("KESTROVA_SERVER");
    env.set("KESTROVA_NO_UPDATE", "1");
    const std::string addr = "launcher.slow.test:" + std::to_string(server->port());
    Config config = default_config();
    config.presets = {{"Сервер", addr}};
    save_config(config);

    // While the start resolves (its probe waits on the slow name), another process saves an account.
    test::SlowNames names(5s);
    auto answer = app->invoke("starter", "start");
    while (test::SlowNames::waiting() == 0) std::this_thread::sleep_for(5ms);
    update_config_file([](Config& c) { c.accounts.push_back({"Игрок", "token", std::nullopt, std::nullopt}); });
    names.release();
    EXPECT_EQ(answer.get(), kAnswerReady);

    const Config stored = read_config_file(config_path());
    EXPECT_EQ(stored.host, "launcher.slow.test");
    EXPECT_EQ(stored.port, server->port());
    ASSERT_EQ(stored.accounts.size(), 1u);
    EXPECT_EQ(stored.accounts[0].name, "Игрок");
    // The live configuration gets the endpoint; its choice stays.
    EXPECT_EQ(state.config.copy().host, "launcher.slow.test");
    // Only host and port take the resolved endpoint; the server choice "auto" stays.
    EXPECT_EQ(state.config.copy().server, "auto");
}

TEST_F(StarterTest, TwoStartsAtOnceUpdateOnce) {
    serve(kRecordingBuild);
    server->set_faults({{.path = "launcher/Kestrova.exe", .drip_bytes = 40, .drip_pause = 50ms}});
    testing::internal::CaptureStderr();
    auto first = app->invoke("starter", "start");
    while (!fs::exists(proto::partial_path(fresh))) std::this_thread::sleep_for(5ms);
    auto second = app->invoke("starter", "start");
    // The second start finds an update already in progress, logs it, and goes on with "ready".
    // Only the first swaps, leaving exactly one old build beside the new one.
    EXPECT_EQ(second.get(), kAnswerReady);
    EXPECT_EQ(first.get(), kAnswerRestart);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[update] лаунчер уже обновляет другой его процесс\n");
    EXPECT_EQ(read_file(exe), kRecordingBuild);
    EXPECT_EQ(read_file(old_name), kOldBuild);
}

}  // namespace
}  // namespace kv
