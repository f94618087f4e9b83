/*
 * Checks the trace log: how `trace_line` formats a millisecond count and a message, and how
 * `kv::TraceSlot` behaves. The slot writes nothing until an open succeeds. Each open empties the
 * file and restarts the clock. After a failed open, writes are dropped. Each fixture test gets its
 * own temporary folder and reads the file back through `read()`, and the last test goes through
 * the process-wide `kv::trace_slot()` and `kv::trace` instead of a local slot.
 */
#include "gamelog/trace.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TraceTest : public ::testing::Test {
protected:
    // Reads in binary mode so the bytes, each "\n" included, are compared exactly as written.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kv::test::TempFolder temp_;
    // Initialised after `temp_` because members are built in declaration order; declared above
    // `temp_`, it would take the path of a folder not yet constructed.
    fs::path dir_ = temp_.path();
};

TEST(TraceLine, MillisecondsRightAlignedInSevenColumns) {
    const std::array<std::pair<std::int64_t, std::string_view>, 5> cases{{
        {0, "      0 мс  старт\n"},
        {12, "     12 мс  старт\n"},
        {1234567, "1234567 мс  старт\n"},
        {12345678, "12345678 мс  старт\n"},  // wider numbers are written in full
        {9223372036854775807, "9223372036854775807 мс  старт\n"},
    }};
    // The count is right-aligned in seven characters: 12 gets five leading spaces, and even the
    // largest `std::int64_t` is printed whole.
    for (const auto& [ms, want] : cases) EXPECT_EQ(kv::trace_line(ms, "старт"), want) << ms;
}

TEST_F(TraceTest, NothingIsWrittenBeforeTheFirstOpen) {
    kv::TraceSlot slot;
    slot.write("никуда");
    EXPECT_FALSE(slot.is_open());
    // The folder staying empty shows that no file is created either.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TraceTest, EachOpenTruncatesAndRestartsTheClock) {
    kv::TraceSlot slot;
    const fs::path file = dir_ / kv::kTraceFileName;
    ASSERT_TRUE(slot.open(file));
    slot.write("первая игра");
    // A fresh clock: well under a second (not always under 10 ms on a loaded or sanitized run).
    EXPECT_TRUE(std::regex_match(read(file), std::regex("^ +\\d{1,3} мс  первая игра\n$"))) << read(file);

    // Reopening the same path starts the file over, so only the second game's lines remain.
    ASSERT_TRUE(slot.open(file));
    slot.write("вторая игра");
    slot.write("шаг");
    EXPECT_TRUE(std::regex_match(read(file), std::regex("^ +\\d+ мс  вторая игра\n +\\d+ мс  шаг\n$")))
        << read(file);
}

TEST_F(TraceTest, AFileThatCannotBeCreatedLeavesTheSlotEmpty) {
    kv::TraceSlot slot;
    const fs::path first = dir_ / "first.log";
    ASSERT_TRUE(slot.open(first));
    EXPECT_FALSE(slot.open(dir_ / "missing-folder" / kv::kTraceFileName));
    slot.write("потеряно");
    // The failed open also drops the earlier file instead of keeping it.
    EXPECT_FALSE(slot.is_open());
    EXPECT_EQ(read(first), "");  // the previous play's file gets nothing more
}

TEST_F(TraceTest, LinesFromManyThreadsStayWhole) {
    kv::TraceSlot slot;
    const fs::path file = dir_ / kv::kTraceFileName;
    ASSERT_TRUE(slot.open(file));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&slot, t] {
            for (int i = 0; i < kLines; ++i) slot.write("поток " + std::to_string(t) + " строка " + std::to_string(i));
        });
    for (auto& t : threads) t.join();

    std::istringstream lines(read(file));
    const std::regex shape("^ *\\d+ мс  поток \\d строка \\d+$");
    int count = 0;
    // Each line must match the whole shape, so a line split or merged by concurrent writes fails
    // here, and the total of 8 × 200 = 1600 shows none was lost.
    for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(TraceTest, ProcessWideTraceWritesToTheOpenedSlot) {
    const fs::path file = dir_ / kv::kTraceFileName;
    ASSERT_TRUE(kv::trace_slot().open(file));
    kv::trace("игра запущена");
    EXPECT_NE(read(file).find(" мс  игра запущена\n"), std::string::npos);
}

}  // namespace
