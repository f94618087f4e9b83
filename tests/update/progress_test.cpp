// The "launch" progress: payload shape, the readings of the counters, and the periodic task on
// the headless shell.

#include "update/progress.hpp"

#include "core/race.hpp"
#include "shell/headless_app.hpp"
#include "update/transfers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One mebibyte, 2^20 bytes; the МБ in the expected texts is this unit, so 1'572'864 bytes reads as
// 1,5.
constexpr std::uint64_t kMib = 1'048'576;

// Finishes once the flag is set and checks it every 2 ms; raced against the progress task, its
// ending stands for the end of the download stage.
boost::asio::awaitable<void> until(const std::atomic<bool>& flag) {
    while (!flag) co_await kv::sleep_for(2ms);
}

// Each call makes one event. The first payload shows that the six keys come out sorted by byte,
// and the three calls with a NaN or infinite percent must write p as null, since JSON has no
// number for those.
TEST(LaunchProgress, AllSixMembersInByteOrderAndNonFinitePercentAsNull) {
    kv::HeadlessApp app({});
    kv::emit_launch_progress(app, "classic", 41.5, "dl", "Загрузка файлов игры…", "1,0 / 2,0 МБ · 0.0 МБ/с",
                             "Client/a.jar");
    kv::emit_launch_progress(app, "s", std::numeric_limits<double>::quiet_NaN(), "start", "t", "", "");
    kv::emit_launch_progress(app, "s", std::numeric_limits<double>::infinity(), "run", "t", "", "");
    kv::emit_launch_progress(app, "s", -std::numeric_limits<double>::infinity(), "run", "t", "", "");
    app.sync();

    const auto events = app.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "launch");
        EXPECT_EQ(event.target, std::nullopt);  // every window
    }
    EXPECT_EQ(kv::dump_compact(events[0].payload),
              R"({"file":"Client/a.jar","inf":"1,0 / 2,0 МБ · 0.0 МБ/с","p":41.5,"srv":"classic","st":"dl",)"
              R"("txt":"Загрузка файлов игры…"})");
    // The st member differs between these three events, so it is copied from each payload into the
    // expected text; every other member must match: empty file and inf, null p.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(kv::dump_compact(events[i].payload), R"({"file":"","inf":"","p":null,"srv":"s","st":")" +
                                                           events[i].payload["st"].get<std::string>() +
                                                           R"(","txt":"t"})");
}

// One table row holds the counters and status put into PlayControl, how long after the meter's
// start it is read, and the p, inf and txt expected; by default the status is the checking text
// and txt repeats it unchanged.
struct Reading {
    const char* what;
    std::uint64_t done_bytes = 0, total_bytes = 0, list_bytes = 0, files_done = 0, files_total = 0;
    const char* status = "Проверка файлов игры…";
    const char* current_file = "";
    std::chrono::milliseconds at{150};  // since the task started
    // Expected:
    double p = 0;
    const char* inf = "";
    const char* txt = "Проверка файлов игры…";
};

// With nothing known, p creeps at 2 per second (0.3 at 150 ms, 0.9 at 450 ms) and stops at 6, so 4
// s gives 6, not 8. Once total_bytes is set, p is done / total × 92 instead: 0 at 500 ms, and 3/6
// × 92 = 46. It is capped at 92 when done exceeds total, and the shown total is then raised to
// done.
TEST(DownloadProgressMeter, ReadingsOfTheCounters) {
    // A known list size comes first in inf as «клиент» plus format_size; once total_bytes is set,
    // done / total in МБ with a comma and the speed with a point follow, joined by « · ». txt
    // gains « · файл N из M», with N = files_done + 1 but at most files_total, only while
    // current_file is non-empty.
    const Reading cases[] = {
        {.what = "first tick, nothing known", .p = 0.3},
        {.what = "creep is capped", .at = 4s, .p = 6},
        {.what = "list known, nothing fetched", .list_bytes = 5'000'000'000, .at = 450ms, .p = 0.9, .inf = "клиент 4,7 ГБ"},
        {.what = "small list rounds to whole МБ", .list_bytes = 1'572'864, .p = 0.3, .inf = "клиент 2 МБ"},
        {.what = "estimate only",
         .total_bytes = 10 * kMib,
         .list_bytes = 5'000'000'000,
         .files_done = 10,
         .files_total = 25,
         .status = "Загрузка файлов игры…",
         .current_file = "Client/mods/a.jar",
         .at = 500ms,
         .p = 0,
         .inf = "клиент 4,7 ГБ · 0,0 / 10,0 МБ · 0.0 МБ/с",
         .txt = "Загрузка файлов игры · файл 11 из 25"},
        {.what = "first sample after one second, speed with a point",
         .done_bytes = 1'572'864,
         .total_bytes = 478'884'659,
         .at = 1s,
         .p = 1'572'864.0 / 478'884'659.0 * 92,
         .inf = "1,5 / 456,7 МБ · 1.5 МБ/с"},
        {.what = "low estimate holds at the ceiling",
         .done_bytes = 20 * kMib,
         .total_bytes = 10 * kMib,
         .p = 92,
         .inf = "20,0 / 20,0 МБ · 0.0 МБ/с"},
        {.what = "last file still set",
         .done_bytes = kMib,
         .total_bytes = kMib,
         .files_done = 25,
         .files_total = 25,
         .status = "Загрузка файлов игры…",
         .current_file = "Client/z.jar",
         .p = 92,
         .inf = "1,0 / 1,0 МБ · 0.0 МБ/с",
         .txt = "Загрузка файлов игры · файл 25 из 25"},
        {.what = "archive after single files: the counter of the earlier files",
         .done_bytes = 3 * kMib,
         .total_bytes = 6 * kMib,
         .files_done = 12,
         .files_total = 12,
         .status = "Загрузка ассетов…",
         .current_file = "archive-cache/assets1.12.zip",
         .p = 46,
         .inf = "3,0 / 6,0 МБ · 0.0 МБ/с",
         .txt = "Загрузка ассетов · файл 12 из 12"},
        {.what = "no counter without a current file",
         .done_bytes = kMib,
         .total_bytes = 2 * kMib,
         .files_done = 1,
         .files_total = 2,
         .status = "Распаковка…",
         .p = 46,
         .inf = "1,0 / 2,0 МБ · 0.0 МБ/с",
         .txt = "Распаковка…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh control and meter for each row, so no speed sample or creep carries over from
        // the row before.
        kv::PlayControl control;
        control.done_bytes = c.done_bytes;
        control.total_bytes = c.total_bytes;
        control.list_bytes = c.list_bytes;
        control.files_done = c.files_done;
        control.files_total = c.files_total;
        control.current_file.set(c.current_file);
        const auto status = kv::make_status_text(c.status);
        const auto start = Clock::now();
        kv::DownloadProgressMeter meter(start);
        const auto reading = meter.read(start + c.at, "classic", *status, control);
        EXPECT_DOUBLE_EQ(reading.p, c.p);
        EXPECT_EQ(reading.inf, c.inf);
        EXPECT_EQ(reading.txt, c.txt);
        EXPECT_EQ(reading.file, c.current_file);
        EXPECT_EQ(reading.srv, "classic");
        EXPECT_EQ(reading.st, "dl");
    }
}

// No sample exists before 1 s, so the first two reads show 0.0. The 1000 ms read measures 2 МБ
// against the 0 at start, and the 2500 ms one measures against that sample, not against the 1500
// ms read, which took no sample.
TEST(DownloadProgressMeter, SpeedIsSampledOncePerSecondAndHeldBetweenSamples) {
    kv::PlayControl control;
    control.total_bytes = 100 * kMib;
    const auto status = kv::make_status_text("Загрузка файлов игры…");
    const auto start = Clock::now();
    kv::DownloadProgressMeter meter(start);
    const auto speed_at = [&](std::chrono::milliseconds at, std::uint64_t done) {
        control.done_bytes = done;
        const auto inf = meter.read(start + at, "", *status, control).inf;
        // Keeps the text after the last separator; « · » is four bytes in UTF-8 because the middle
        // dot takes two, hence the + 4.
        return inf.substr(inf.rfind(" · ") + 4);
    };
    EXPECT_EQ(speed_at(150ms, 1 * kMib), "0.0 МБ/с");
    EXPECT_EQ(speed_at(999ms, 2 * kMib), "0.0 МБ/с");
    EXPECT_EQ(speed_at(1000ms, 2 * kMib), "2.0 МБ/с");
    EXPECT_EQ(speed_at(1500ms, 10 * kMib), "2.0 МБ/с");  // held until a second has passed
    EXPECT_EQ(speed_at(2500ms, 6 * kMib), "2.7 МБ/с");   // (6 − 2) МБ over 1.5 s
    EXPECT_EQ(speed_at(3500ms, 6 * kMib), "0.0 МБ/с");   // stalled
}

TEST(DownloadProgressTask, EmitsEveryTickFollowingTheSharedTextsUntilAborted) {
    kv::HeadlessApp app({});
    auto control = std::make_shared<kv::PlayControl>();
    auto status = kv::make_status_text("Проверка файлов игры…");
    const auto tick = 20ms;

    std::atomic<bool> stop{false};
    // race_first ends when either side finishes; the progress task runs until aborted, so
    // until(stop) decides when, and the race's result is expected to be nullopt then.
    auto run = boost::asio::co_spawn(
        app.runtime().executor(),
        kv::race_first(kv::download_progress_task(app, "classic", status, control, tick), until(stop)),
        boost::asio::use_future);

    // Polls the recorded events for up to 500 × 5 ms = 2.5 s and returns whatever is there, so a
    // slow machine gives a failed assertion instead of a hang.
    const auto wait_for_events = [&](std::size_t count) {
        for (int i = 0; i < 500 && app.events().size() < count; ++i) std::this_thread::sleep_for(5ms);
        return app.events();
    };
    auto events = wait_for_events(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "launch");
    EXPECT_EQ(events[0].payload["txt"], "Проверка файлов игры…");
    EXPECT_EQ(events[0].payload["st"], "dl");
    EXPECT_EQ(events[0].payload["srv"], "classic");
    EXPECT_GT(events[0].payload["p"].get<double>(), 0.0);

    // The status text and control are shared with the running task, which reads them again on each
    // tick; nothing restarts it.
    kv::set_status_text(*status, "Загрузка файлов игры…");
    control->files_total = 3;
    control->total_bytes = kMib;
    control->done_bytes = kMib / 2;
    kv::set_current_file(*control, "Client/a.jar");
    const auto seen = events.size();
    // Two more events, not one: a tick may have been taken while the fields above were still being
    // written, and only a later one surely sees them all. Then p = (kMib / 2) / kMib × 92 = 46,
    // and files_done of 0 gives file 1 of 3.
    events = wait_for_events(seen + 2);
    ASSERT_GE(events.size(), seen + 2);
    const auto& last = events.back().payload;
    EXPECT_EQ(last["txt"], "Загрузка файлов игры · файл 1 из 3");
    EXPECT_EQ(last["file"], "Client/a.jar");
    EXPECT_DOUBLE_EQ(last["p"].get<double>(), 46.0);

    // Aborted from outside (the pipeline's download stage ended): no reading follows.
    stop = true;
    EXPECT_EQ(run.get(), std::nullopt);
    app.sync();
    const auto count = app.events().size();
    // Five tick periods with no new event show that the task stopped rather than merely lagging.
    std::this_thread::sleep_for(5 * tick);
    app.sync();
    EXPECT_EQ(app.events().size(), count);
}

}  // namespace
