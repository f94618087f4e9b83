/*
 * Runs a helper program as the game, with a pipe_reader_task coroutine on each output stream, and
 * checks the launch log file and the console line store that console_lines returns. play spawns
 * the child in the test folder, waits for both readers and for exit code 0, then returns the log
 * file's content. The cases cover interleaved streams, many lines, a very long line, broken text
 * and token masking. The store is emptied around each test so that its counts belong to that test
 * alone.
 */
#include "launch/pipe_reader.hpp"

#include "gamelog/console.hpp"
#include "platform/child_process.hpp"
#include "shell/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class PipeReaderTest : public ::testing::Test {
protected:
    void SetUp() override { kv::console_lines().clear(); }
    void TearDown() override { kv::console_lines().clear(); }

    // Runs the helper as the game with a reader on each stream, both at once, to the game's end;
    // gives the launch log's content.
    std::string play(std::vector<std::string> args, std::string token = "") {
        auto log = kv::LaunchLog::create(temp_ / "srv-launch.log");
        auto executor = app_.runtime().executor();
        auto game = kv::platform::ChildProcess::spawn(executor, {KV_TEST_CHILD, std::move(args), temp_.path(), {}});
        auto out =
            asio::co_spawn(executor, kv::pipe_reader_task(game.take_stdout(), log, app_, token), asio::use_future);
        auto err =
            asio::co_spawn(executor, kv::pipe_reader_task(game.take_stderr(), log, app_, token), asio::use_future);
        // Both readers must end within 60 seconds before the exit is awaited; the outer wait of 70
        // seconds leaves room beyond wait_for's own 60.
        EXPECT_EQ(out.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(err.wait_for(60s), std::future_status::ready);
        auto end = asio::co_spawn(executor, game.wait_for(60s), asio::use_future);
        EXPECT_EQ(end.wait_for(70s), std::future_status::ready);
        EXPECT_EQ(end.get(), 0);
        return kv::test::read_file(log->path());
    }

    static std::vector<std::string> split_lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static std::vector<std::string> stored_texts() {
        std::vector<std::string> out;
        for (auto& l : kv::console_lines().snapshot()) out.push_back(l.t);
        return out;
    }

    kv::test::TempFolder temp_;
    kv::HeadlessApp app_{kv::ShellSetup{}};
};

TEST_F(PipeReaderTest, BothStreamsAtOnceKeepEveryLineWholeAndInItsStreamsOrder) {
    // 20000 lines per stream give 40000 in the log; each line is the stream name and a counter
    // that must rise by one within its stream, so lines stay whole and in order while the streams
    // interleave.
    const auto log = split_lines(play({"--both=20000"}));
    ASSERT_EQ(log.size(), 40000u);
    std::map<std::string, int> last{{"out", 0}, {"err", 0}};
    for (const auto& line : log) {
        const auto blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const std::string stream = line.substr(0, blank);
        ASSERT_TRUE(last.contains(stream)) << line;
        ASSERT_EQ(std::stoi(line.substr(blank + 1)), last[stream] + 1) << line;
        last[stream] += 1;
    }
    // The store keeps only the latest 4000 lines.
    EXPECT_EQ(kv::console_lines().snapshot().size(), 4000u);
}

TEST_F(PipeReaderTest, AHundredThousandLinesAtOnceAllReachTheLogAndTheLatestTheStore) {
    const auto log = split_lines(play({"--lines=100000"}));
    ASSERT_EQ(log.size(), 100000u);
    EXPECT_EQ(log.front(), "line 1");
    EXPECT_EQ(log.back(), "line 100000");
    const auto stored = stored_texts();
    ASSERT_EQ(stored.size(), 4000u);
    EXPECT_EQ(stored.front(), "line 96001");
    EXPECT_EQ(stored.back(), "line 100000");
}

TEST_F(PipeReaderTest, ATenMebibyteLineIsWholeInTheLogAndCutInTheStore) {
    const std::size_t size = 10 << 20;
    const auto log = play({"--long=" + std::to_string(size), "--out=after\\n"});
    // The log holds 10 MiB of x, its line feed, and after with a line feed (6 bytes); the stored
    // copy is cut to 16 KiB plus an ellipsis.
    ASSERT_EQ(log.size(), size + 1 + 6);
    EXPECT_EQ(log.find_first_not_of('x'), size);
    EXPECT_EQ(log.substr(size), "\nafter\n");
    const auto stored = stored_texts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], std::string(16 << 10, 'x') + "…");
    EXPECT_EQ(stored[1], "after");
}

TEST_F(PipeReaderTest, BrokenTextCarriageReturnsAndALastLineWithoutLineFeed) {
    // The helper writes an invalid byte, a run of carriage returns and a last stderr line without
    // a line feed; the log must hold exactly the four cleaned lines, whatever the interleaving.
    const auto log = play({"--out=\\xFFa\\r\\r\\n[WARN] x\\n", "--err=Exception\\r\\ntail"});
    std::map<std::string, std::string> levels;
    for (const auto& l : kv::console_lines().snapshot()) levels[l.t] = std::string(l.lvl);
    EXPECT_EQ(levels, (std::map<std::string, std::string>{
                          {"\uFFFDa", "out"}, {"[WARN] x", "warn"}, {"Exception", "err"}, {"tail", "out"}}));
    for (const auto* line : {"\uFFFDa\n", "[WARN] x\n", "Exception\n", "tail\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.size(), std::string("\uFFFDa\n[WARN] x\nException\ntail\n").size());
}

TEST_F(PipeReaderTest, TheAccessTokenNeverReachesTheLogOrTheStore) {
    const std::string token = "0a1b2c3d-token";
    // The token appears once on stdout and twice back to back on stderr; neither the log nor the
    // store may contain it.
    const auto log =
        play({"--out=Args: --accessToken " + token + " --uuid u\\n", "--err=auth " + token + token + "\\n"}, token);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_NE(log.find("Args: --accessToken <token> --uuid u\n"), std::string::npos);
    EXPECT_NE(log.find("auth <token><token>\n"), std::string::npos);
    for (const auto& t : stored_texts()) EXPECT_EQ(t.find(token), std::string::npos) << t;
}

}  // namespace
