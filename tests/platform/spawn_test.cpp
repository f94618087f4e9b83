/*
 * Tests of the child process starter. Most tests build a SpawnSpec for the test child helper and
 * pass it to run(), which spawns it under run_sync, reads stdout to its end, then stderr, then
 * waits for the exit code, while a timer kills a child that outlives kChildLimit. The cases check
 * arguments, environment and working folder, the two output pipes, exit codes with signal deaths,
 * the child's signal dispositions, inherited descriptors, wait_for while the child runs, failed
 * starts, and the reaping of a child whose handle was dropped.
 */
#include "platform/child_process.hpp"

#include "core/error.hpp"
#include "core/run_sync.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using kv::platform::ChildProcess;
using kv::platform::SpawnSpec;
using namespace std::chrono_literals;

// Any error, end of stream included, ends the loop. The bytes of each read are appended before the
// error is checked, so whatever came with the last read is kept.
asio::awaitable<std::string> read_all(asio::readable_pipe pipe) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto [error, got] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        out.append(buffer, got);
        if (error) co_return out;
    }
}

// The helper's whole environment is LANG=C, and it runs in the test's current folder.
SpawnSpec helper(std::vector<std::string> args) {
    return SpawnSpec{KV_TEST_CHILD, std::move(args), fs::current_path(), {"LANG=C"}};
}

struct Outcome {
    std::string out;
    std::string err;
    int code = 0;
};

// Starts the child, reads both streams to their end and waits for its exit; a child that has
// not ended within kChildLimit is reported and killed.
Outcome run(const SpawnSpec& spec) {
    return kv::run_sync([&]() -> asio::awaitable<Outcome> {
        auto child = ChildProcess::spawn(co_await asio::this_coro::executor, spec);
        asio::steady_timer limit(co_await asio::this_coro::executor, kv::test::kChildLimit);
        // The pid is copied when the timer is set. The handler does nothing when limit.cancel()
        // below cancels the wait; otherwise it reports the child and kills it with SIGKILL.
        limit.async_wait([pid = static_cast<pid_t>(child.id())](boost::system::error_code cancelled) {
            if (cancelled) return;
            kv::test::report_stuck_child(kv::test::describe_child("kv_test_child", pid) + " still ran; killed");
            ::kill(pid, SIGKILL);
        });
        Outcome o;
        o.out = co_await read_all(child.take_stdout());
        o.err = co_await read_all(child.take_stderr());
        o.code = co_await child.wait();
        limit.cancel();
        // Once wait() has returned, the handle is expected to report id 0.
        EXPECT_EQ(child.id(), 0u);
        co_return o;
    }());
}

TEST(Spawn, ArgumentsEnvironmentAndFolderArriveVerbatim) {
    kv::test::TempFolder temp;
    const std::string trap = (temp / "made-by-a-shell").string();
    // Shell quoting and substitution in several forms, an empty argument and a backslash. The trap
    // file would appear only if a shell ran $(...) or the backquoted command, and the empty string
    // must arrive as an argument of its own.
    const std::vector<std::string> args{
        "--echo", "two words", "\"quoted\" 'single'", "$(touch " + trap + ")", "`touch " + trap + "`",
        "",       "a;b|c&d>e", "тест \\ back"};
    const std::vector<std::string> env{"A=1", "B=with space", "EMPTY=", "UTF=значение"};
    const auto outcome = run(SpawnSpec{KV_TEST_CHILD, args, temp.path(), env});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto echo = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(echo["args"].get<std::vector<std::string>>(), args);
    EXPECT_EQ(echo["env"].get<std::vector<std::string>>(), env);  // the whole environment, nothing inherited
    // The child's folder is compared with the canonical form of the temporary folder, since the
    // two may differ in symbolic links.
    EXPECT_EQ(fs::path(echo["cwd"].get<std::string>()), fs::canonical(temp.path()));
    EXPECT_FALSE(fs::exists(trap));
}

TEST(Spawn, StandardOutputAndErrorAreSeparatePipes) {
    // The helper gets a literal backslash and n, which the expected text shows as a newline. The
    // two --out writes come through in order on stdout and stay apart from the --err write.
    const auto outcome = run(helper({"--out=to out\\n", "--err=to err\\n", "--out=more"}));
    EXPECT_EQ(outcome.out, "to out\nmore");
    EXPECT_EQ(outcome.err, "to err\n");
}

TEST(Spawn, ExitCodesAndSignalDeaths) {
    const struct {
        std::string arg;
        int code;
    } cases[] = {{"--exit=0", 0}, {"--exit=1", 1}, {"--exit=255", 255}, {"--signal=9", -9}, {"--signal=15", -15}};
    for (const auto& c : cases) EXPECT_EQ(run(helper({c.arg})).code, c.code) << c.arg;
}

TEST(Spawn, ASignalWeIgnoreIsDefaultInTheChild) {
    // The launcher may ignore a signal (SIGPIPE, say); an ignored disposition would survive exec.
    const auto old = std::signal(SIGTERM, SIG_IGN);
    // If SIGTERM were still ignored in the child, --signal=15 would do nothing and the child would
    // go on to exit with 3. The old handler is put back right after, before the check.
    const int code = run(helper({"--signal=15", "--exit=3"})).code;
    std::signal(SIGTERM, old);
    EXPECT_EQ(code, -15);
}

TEST(Spawn, OnlyTheThreeStandardDescriptorsReachTheChild) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as a careless library would
    ASSERT_GE(leaked, 0);
    // A copy at a high descriptor number, 100, must be closed in the child too, and not only the
    // descriptor that open returned.
    ASSERT_EQ(::dup2(leaked, 100), 100);
    const auto outcome = run(helper({"--fds"}));
    ::close(100);
    ::close(leaked);
    std::istringstream in(outcome.out);
    std::vector<int> fds;
    for (std::string line; std::getline(in, line);) fds.push_back(std::stoi(line));
    for (int fd : {0, 1, 2}) EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end()) << fd;
    EXPECT_EQ(std::find(fds.begin(), fds.end(), 100), fds.end());
    EXPECT_LE(fds.size(), 4u) << outcome.out;  // 0, 1, 2 and the listing's own
}

TEST(Spawn, WaitForGivesNoneWhileTheChildRuns) {
    // At --sleep=120000 the child is still running when the 100 ms wait_for below returns.
    const auto spec = helper({"--sleep=120000"});  // (g++ 12 cannot keep a braced list inside a coroutine)
    kv::run_sync([&]() -> asio::awaitable<void> {
        auto child = ChildProcess::spawn(co_await asio::this_coro::executor, spec);
        const auto started = std::chrono::steady_clock::now();
        // wait_for gives nullopt at its own deadline, and the handle keeps a nonzero id while the
        // child lives.
        const auto early = co_await child.wait_for(100ms);
        EXPECT_EQ(early, std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // not the child's time
        EXPECT_NE(child.id(), 0u);
        ::kill(static_cast<pid_t>(child.id()), SIGKILL);
        // After the SIGKILL, wait_for gets -9 and the id drops to 0. A second wait() is expected
        // to give the same -9 again.
        const auto ended = co_await child.wait_for(5s);
        EXPECT_EQ(ended, -9);
        EXPECT_EQ(child.id(), 0u);
        const int again = co_await child.wait();
        EXPECT_EQ(again, -9);
    }());
}

TEST(Spawn, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
    kv::test::TempFolder temp;
    const auto not_executable = temp.write("java", "#!/bin/sh\n");
    const struct {
        fs::path program;
        fs::path folder;
    } cases[] = {
        {temp / "missing", temp.path()}, {not_executable, temp.path()}, {fs::path(KV_TEST_CHILD), temp / "no-folder"}};
    for (const auto& c : cases) {
        kv::run_sync([&]() -> asio::awaitable<void> {
            try {
                const SpawnSpec spec{c.program, {}, c.folder, {}};
                ChildProcess::spawn(co_await asio::this_coro::executor, spec);
                ADD_FAILURE() << c.program;
            } catch (const kv::Error& e) {
                EXPECT_FALSE(e.display().empty());
            }
        }());
    }
}

// The state letter follows the ") " that closes the command name in /proc/PID/stat. "Z" marks a
// child that has ended but has not been reaped, and empty text means there is no such process.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    return !text.empty() && text.find(") Z ") == std::string::npos;
}

// No /proc entry means the process has been reaped.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(Spawn, ADroppedHandleLeavesTheChildRunningAndReapsItLater) {
    pid_t pid = 0;
    const auto spec = helper({"--sleep=500"});
    kv::run_sync([&]() -> asio::awaitable<void> {
        {
            auto child = ChildProcess::spawn(co_await asio::this_coro::executor, spec);
            pid = static_cast<pid_t>(child.id());
        }
        // The handle was dropped at the end of the inner block, well within the child's 500 sleep.
        EXPECT_TRUE(running(pid));
    }());
    // run_sync returned only once the background reaper had its child.
    EXPECT_TRUE(gone(pid));
}

}  // namespace
