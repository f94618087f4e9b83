// The self-update of a real program as a child process: the built kvctl, copied into a folder of
// the test, runs `invoke start` (the launcher's own command table on the headless shell), so the
// file it replaces is its own running executable. kvctl runs the same command through the same
// dispatcher as the launcher's starter page, without the window around it, so the swap can be
// driven and watched step by step; the launcher executable itself is run by
// launcher_program_test.cpp.
//
// The reference server lists "launcher/Kestrova.exe" as a different build: kvctl with bytes
// appended (it still runs), or a script that records how it was started.

#include "app/launcher_builds.hpp"
#include "core/json.hpp"
#include "devserver/devserver.hpp"
#include "proto/download.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "update/xxh64_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::read_file;
using testing::HasSubstr;

struct Outcome {
    int exit_code = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

class StarterProcessTest : public ::testing::Test {
protected:
    kv::test::TempFolder base;
    fs::path root = base / "root";
    fs::path bin = base / "bin";
    fs::path exe = bin / "kestrova";
    fs::path fresh = bin / "kestrova.new.exe";
    fs::path old_name = bin / "kestrova.old.exe";
    fs::path listed = root / "launcher/Kestrova.exe";
    std::unique_ptr<kv::devserver::DevServer> server;
    std::int64_t old_hash = 0;

    void SetUp() override {
        fs::create_directories(root / "launcher");
        fs::create_directories(bin);
        fs::create_directories(base / "home");
        server = std::make_unique<kv::devserver::DevServer>(kv::devserver::Options{.root = root});
        put_old_build();
        old_hash = kv::xxh64_file(exe);
    }

    // The running build: a fresh copy of kvctl, and none of the files an update leaves.
    void put_old_build() {
        // Copied beside and renamed over: the build there may still be held by a program that
        // has only just ended, and a file being run cannot be written.
        const fs::path copy = bin / "copy-in-progress";
        fs::copy_file(KV_KVCTL_PROGRAM, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        fs::rename(copy, exe);
        std::error_code ignored;
        fs::remove_all(old_name, ignored);
        fs::remove(fresh, ignored);
    }

    // Lists kvctl with bytes appended: another build that runs all the same.
    void list_other_kvctl_build() {
        fs::copy_file(KV_KVCTL_PROGRAM, listed, fs::copy_options::overwrite_existing);
        std::ofstream(listed, std::ios::app | std::ios::binary) << "\nanother build\n";
    }

    // Starts the program with the test's configuration folder and server; its output goes to
    // files, where any program it starts writes too.
    pid_t spawn(const fs::path& program, const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("KESTROVA_") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("HOME="))
                continue;
            env.emplace_back(text);
        }
        env.push_back("XDG_CONFIG_HOME=" + (base / "home/.config").string());
        env.push_back("HOME=" + (base / "home").string());
        env.push_back("KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port()));
        std::vector<char*> envp = kv::test::c_strings(env);
        return kv::test::spawn_with_output_files(program, args, envp.data(), base / "out", base / "err");
    }

    Outcome finish(pid_t pid) {
        const int exit_code = kv::test::wait_exit_code(pid, "kvctl");
        return {exit_code, read_file(base / "out"), read_file(base / "err")};
    }

    Outcome run(const fs::path& program, const std::vector<std::string>& args) { return finish(spawn(program, args)); }
    Outcome run_start() { return run(exe, {"invoke", "start"}); }

    static std::string last_line(const std::string& out) {
        const auto end = out.find_last_not_of('\n');
        if (end == std::string::npos) return "";
        const auto start = out.rfind('\n', end);
        return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

    // The "txt" of every "st" event line, in order.
    static std::vector<std::string> statuses(const std::string& out) {
        std::vector<std::string> texts;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const auto line = kv::parse_json(std::string_view(out).substr(start, end - start));
            if (line && line->is_object() && line->value("event", "") == "st") texts.push_back((*line)["payload"]["txt"]);
        }
        return texts;
    }

    // What stands at the path is kvctl (this build or the listed one), and it runs: without a
    // command it prints its usage and ends with code 2.
    void expect_runnable_kvctl_at_path(std::int64_t hash) {
        EXPECT_EQ(kv::xxh64_file(exe), hash);
        EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
        const Outcome usage = run(exe, {});
        EXPECT_EQ(usage.exit_code, 2);
        EXPECT_THAT(usage.err, HasSubstr("usage: kvctl"));
    }
};

TEST_F(StarterProcessTest, SwapsItsOwnExecutableAndStartsTheNewBuild) {
    kv::test::write_file(listed, kv::test::kRecordingBuild);
    const Outcome outcome = run_start();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(last_line(outcome.out), R"({"ok":"restart"})");
    EXPECT_THAT(statuses(outcome.out), testing::ElementsAre("Подключение к серверу", "Проверка обновлений",
                                                            "Обновление лаунчера", "Перезапуск"));

    // The running kvctl went aside under the old name; the new build holds the path with its mode.
    EXPECT_EQ(read_file(exe), kv::test::kRecordingBuild);
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(kv::xxh64_file(old_name), old_hash);
    EXPECT_FALSE(fs::exists(fresh));
    ASSERT_TRUE(kv::test::wait_for_file(bin / "kestrova.args"));
    EXPECT_EQ(read_file(bin / "kestrova.args"),
              bin.string() + "\n--from-starter\n--server\n127.0.0.1:" + std::to_string(server->port()) + "\n");
}

TEST_F(StarterProcessTest, TheSwappedInBuildOfTheRealProgramRunsAndIsCurrentAfterwards) {
    list_other_kvctl_build();
    const std::int64_t new_hash = kv::xxh64_file(listed);
    const Outcome outcome = run_start();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(last_line(outcome.out), R"({"ok":"restart"})");
    // The restarted kvctl knows no "--from-starter" command and says so on the stream it inherited.
    const auto restarted_said = [&] { return read_file(base / "err").find("kvctl: unknown command --from-starter") != std::string::npos; };
    for (int i = 0; i < 500 && !restarted_said(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(restarted_said()) << read_file(base / "err");
    expect_runnable_kvctl_at_path(new_hash);

    // The next start finds itself current.
    const Outcome again = run_start();
    EXPECT_EQ(last_line(again.out), R"({"ok":"ready"})");
    EXPECT_THAT(statuses(again.out), testing::ElementsAre("Подключение к серверу", "Проверка обновлений", "Запуск лаунчера"));
}

TEST_F(StarterProcessTest, FailuresLeaveTheRunningBuildInPlace) {
    list_other_kvctl_build();
    const auto size = static_cast<std::int64_t>(fs::file_size(listed));
    struct Case {
        const char* name;
        std::vector<kv::devserver::Fault> faults;
        bool old_name_taken;
        const char* answer;
        const char* err;
    };
    const Case cases[] = {
        {"download cut", {{.path = "launcher/Kestrova.exe", .close_after = 9 + (1 << 20)}}, false, R"({"ok":"ready"})",
         "[update] загрузка обновления: соединение оборвалось при загрузке launcher/Kestrova.exe\n"},
        {"hash mismatch", {{.path = "launcher/Kestrova.exe", .length = size - 1}}, false,
         R"({"err":"Ошибка хеширования обновления"})", "[starter] Ошибка хеширования обновления\n"},
        {"rename refused", {}, true, R"({"ok":"ready"})", "[update] не удалось заменить exe: File exists\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_old_build();
        server->set_faults(c.faults);
        if (c.old_name_taken) kv::test::write_file(old_name / "inside", "x");
        const Outcome outcome = run_start();
        EXPECT_EQ(last_line(outcome.out), c.answer);
        EXPECT_EQ(outcome.err, c.err);
        expect_runnable_kvctl_at_path(old_hash);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(kv::proto::partial_path(fresh)));
    }
}

TEST_F(StarterProcessTest, KilledWhileDownloadingItKeepsItsBuildAndUpdatesNextTime) {
    list_other_kvctl_build();
    const std::int64_t new_hash = kv::xxh64_file(listed);
    server->set_faults({{.path = "launcher/Kestrova.exe", .stall_after = 9 + (4 << 20)}});
    const pid_t pid = spawn(exe, {"invoke", "start"});
    const fs::path partial = kv::proto::partial_path(fresh);
    const bool downloading = kv::test::eventually([&] {
        std::error_code absent;
        return fs::file_size(partial, absent) > 0 && !absent;
    }, 60s);
    kv::test::kill_child(pid, "kvctl");
    ASSERT_TRUE(downloading);
    expect_runnable_kvctl_at_path(old_hash);

    server->set_faults({});
    const Outcome outcome = run_start();
    EXPECT_EQ(last_line(outcome.out), R"({"ok":"restart"})");
    expect_runnable_kvctl_at_path(new_hash);
}

TEST_F(StarterProcessTest, KilledAtAnyMomentItLeavesOneWholeRunnableBuild) {
    list_other_kvctl_build();
    const std::int64_t new_hash = kv::xxh64_file(listed);

    // One whole update, timed, sets the span the kills are spread over.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(last_line(run_start().out), R"({"ok":"restart"})");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::printf("one update takes about %lld ms\n", static_cast<long long>(span.count() / 1000));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay_us(0, span.count());
    int old_kept = 0, new_in_place = 0;
    for (int kill = 0; kill < 12; ++kill) {
        SCOPED_TRACE(kill);
        put_old_build();
        const pid_t pid = spawn(exe, {"invoke", "start"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kv::test::kill_child(pid, "kvctl");
        const std::int64_t hash = kv::xxh64_file(exe);
        ASSERT_TRUE(hash == old_hash || hash == new_hash) << "neither build at the path";
        (hash == old_hash ? old_kept : new_in_place) += 1;
        expect_runnable_kvctl_at_path(hash);
    }
    std::printf("after the kills: %d times the old build, %d times the new one\n", old_kept, new_in_place);
}

}  // namespace
