// Several processes (launchers, kvctl) save "launcher.json" at the same time while another one
// keeps reading it: every save must succeed, every read must find one whole record, and no
// change applied to the file's record may be lost.

#include "config/config_file.hpp"
#include "config/config_format.hpp"
#include "save_loop_records.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 4;
constexpr int kSavesPerThread = 40;  // the helper saves from two threads

// Reads all that is left on a helper's output and counts its completed saves.
int completed_saves(int out) {
    int saves = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        saves += static_cast<int>(std::count(buffer, buffer + got, 's'));
    }
    ::close(out);
    return saves;
}

int temporaries_in(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".tmp")) ++count;
    return count;
}

struct HelpersRun {
    int saves = 0;  // completed, as the helpers reported them
    int reads = 0;
    int bad_reads = 0;
    kv::Config last;  // the record after every helper has ended
};

// Starts kProcesses helpers with `mode_args` and reads the file as fast as possible until all of
// them have ended; `whole` judges every record read. Each helper must end with 0 (no failed save).
HelpersRun run_helpers(const fs::path& file, const std::vector<std::string>& mode_args,
                const std::function<bool(const kv::Config&)>& whole) {
    std::vector<std::string> args{file.string(), std::to_string(kSavesPerThread)};
    args.insert(args.end(), mode_args.begin(), mode_args.end());
    std::vector<kv::test::Child> children;
    for (int p = 0; p < kProcesses; ++p) children.push_back(kv::test::spawn_with_stdout_pipe(KV_SAVE_LOOP_PROGRAM, args));

    HelpersRun run;
    std::vector<std::optional<int>> statuses(children.size());
    const auto deadline = std::chrono::steady_clock::now() + kv::test::kChildLimit;
    while (std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return !s; })) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the helpers did not all end within " << kv::test::kChildLimit.count() << " s";
            for (std::size_t c = 0; c < children.size(); ++c)
                if (!statuses[c]) statuses[c] = kv::test::kill_child(children[c].pid, "config_save_loop");
            break;
        }
        ++run.reads;
        const std::string text = kv::test::read_file(file);
        std::optional<kv::Config> seen;
        try {
            seen = kv::parse_config(text);
        } catch (const std::exception&) {
        }
        if (!seen || !whole(*seen)) {
            if (++run.bad_reads <= 5) ADD_FAILURE() << "read " << run.reads << ": " << text.size() << " bytes, not a whole record";
        }
        for (std::size_t c = 0; c < children.size(); ++c) {
            int status = 0;
            if (!statuses[c] && ::waitpid(children[c].pid, &status, WNOHANG) == children[c].pid) statuses[c] = status;
        }
    }
    for (std::size_t c = 0; c < children.size(); ++c) {
        run.saves += completed_saves(children[c].out);
        EXPECT_TRUE(WIFEXITED(*statuses[c]) && WEXITSTATUS(*statuses[c]) == 0)
            << "helper " << c << " ended with status " << *statuses[c] << " (a save failed; see its stderr)";
    }
    run.last = kv::parse_config(kv::test::read_file(file));
    std::printf("%d saves from %d processes, %d reads, %d not whole\n", run.saves, kProcesses, run.reads, run.bad_reads);
    EXPECT_EQ(run.saves, kProcesses * 2 * kSavesPerThread);
    EXPECT_EQ(run.bad_reads, 0);
    EXPECT_EQ(temporaries_in(file.parent_path()), 0);
    return run;
}

class ConfigSaveProcesses : public ::testing::Test {
protected:
    kv::test::TempFolder temp;
    fs::path file = temp.path() / "Kestrova" / "launcher.json";
    kv::Config small = kv::test::small_record();
    kv::Config large = kv::test::large_record();

    void SetUp() override { kv::save_config(small, file, [](const char*) { return kv::platform::EnvValue{}; }); }
};

// Whole records from many processes at once: each save succeeds, each read finds one of them.
TEST_F(ConfigSaveProcesses, EverySaveSucceedsAndEveryReadIsWhole) {
    const HelpersRun run = run_helpers(file, {}, [&](const kv::Config& seen) { return seen == small || seen == large; });
    EXPECT_TRUE(run.last == small || run.last == large);
}

// Changes applied to the file's record from many processes at once: none is lost, so the
// counter ends at the number of saves, and a reader never sees it go back or lose the account.
TEST_F(ConfigSaveProcesses, ChangesFromManyProcessesAreNeverLost) {
    std::uint32_t counter = small.settings.ram;
    const HelpersRun run = run_helpers(file, {"increment"}, [&](const kv::Config& seen) {
        const bool whole = seen.accounts == small.accounts && seen.settings.ram >= counter;
        counter = seen.settings.ram;
        return whole;
    });
    EXPECT_EQ(run.last.settings.ram, small.settings.ram + kProcesses * 2 * kSavesPerThread);
    EXPECT_EQ(run.last.accounts, small.accounts);
}

}  // namespace
