// The flushes that let a file step survive a power loss, seen from outside: each step runs in a
// helper process under strace, and the trace must show the new file's bytes flushed before the
// rename that puts it in place, and the folder flushed after the rename where the step promises
// that the new name itself lasts. No result on the disk tells a flushed file from one that is
// not, so only the order of the system calls can.

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One finished system call of the trace, in the order the calls ended.
struct Call {
    std::string name;
    std::vector<std::string> paths;  // the path of each descriptor (strace -y), then each quoted path
    bool ok = false;
};

// The path strace -y shows for the descriptor in "3</a/b>" and every quoted string of `args`.
std::vector<std::string> paths_in(const std::string& args) {
    std::vector<std::string> paths;
    if (const auto open = args.find('<'); open != std::string::npos && args.find('"') > open) {
        if (const auto close = args.find('>', open); close != std::string::npos)
            paths.push_back(args.substr(open + 1, close - open - 1));
    }
    for (std::size_t at = args.find('"'); at != std::string::npos;) {
        const auto end = args.find('"', at + 1);
        if (end == std::string::npos) break;
        paths.push_back(args.substr(at + 1, end - at - 1));
        at = args.find('"', end + 1);
    }
    return paths;
}

// Reads strace -f output ("PID name(args) = result"); a call another thread interrupted comes
// in two lines, "name(args <unfinished ...>" and "<... name resumed>rest) = result".
std::vector<Call> parse_trace(const std::string& text) {
    std::vector<Call> calls;
    std::map<std::string, std::string> unfinished;  // by process id: the call's first part
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string pid = line.substr(0, space);
        std::string call = line.substr(line.find_first_not_of(' ', space));
        if (const auto cut = call.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[pid] = call.substr(0, cut);
            continue;
        }
        if (call.starts_with("<... ")) {
            const auto resumed = call.find(" resumed>");
            if (resumed == std::string::npos) continue;
            call = unfinished[pid] + call.substr(resumed + 9);
        }
        // strace pads short calls before " = ", so the arguments end at the last ")" before it.
        const auto result = call.rfind(" = ");
        const auto open = call.find('(');
        const auto close = result == std::string::npos ? result : call.rfind(')', result);
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string value = call.substr(result + 3);
        calls.push_back({call.substr(0, open), paths_in(call.substr(open + 1, close - open - 1)),
                         value == "0" || value.starts_with("0 ")});
    }
    return calls;
}

bool is_flush(const Call& c) { return c.ok && (c.name == "fsync" || c.name == "fdatasync"); }
bool is_rename(const Call& c) { return c.name == "rename" || c.name == "renameat" || c.name == "renameat2"; }

struct Traced {
    int exit_code = -1;
    std::string trace;
    std::string err;
};

// Runs the helper with `args` under strace. strace and the helper get a process group of their
// own, which is killed should they not end within the limit.
Traced run_traced(const kv::test::TempFolder& scratch, const std::vector<std::string>& args) {
    const fs::path trace = scratch / "trace";
    std::vector<std::string> argv{"-f", "-qq", "-y", "-s", "4096", "-o", trace.string(),
                                  "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "--", KV_FLUSH_STEPS};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = -1;
    try {
        pid = kv::test::spawn_with_output_files("strace", argv, environ, scratch / "out", scratch / "err",
                                                {.own_group = true});
    } catch (const std::exception&) {
        throw std::runtime_error("cannot start strace (scripts/install-deps installs it)");
    }
    Traced run;
    run.exit_code = kv::test::wait_exit_code(pid, "strace and the flush helper", kv::test::kChildLimit, /*group=*/true);
    run.trace = kv::test::read_file(trace);
    run.err = kv::test::read_file(scratch / "err");
    return run;
}

struct Step {
    const char* name;
    std::vector<std::string> args;  // the step, then files in the folder of the test ("." for itself)
    const char* target;             // what the rename puts in place
    bool file_flushed;              // the renamed file is flushed before the rename
    bool folder_flushed;            // the folder is flushed after it
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

class FlushOrderTest : public ::testing::TestWithParam<Step> {};

TEST_P(FlushOrderTest, FlushesTheFileBeforeItsRenameAndTheFolderAfter) {
    const Step& step = GetParam();
    kv::test::TempFolder scratch;
    // strace shows a descriptor's path as the system resolves it.
    const fs::path dir = fs::canonical(scratch.path()) / "files";
    fs::create_directories(dir);
    kv::test::write_file(dir / "kestrova", "the running build");
    fs::permissions(dir / "kestrova", fs::perms(0755));
    kv::test::write_file(dir / "kestrova.new.exe", "the new build");
    kv::test::write_file(dir / "kestrova.old.exe", "the set-aside build");
    kv::test::write_file(dir / "kestrova-bridge.jar", "an old archive");
    kv::test::write_file(dir / "launcher.json", "{}");

    std::vector<std::string> args{step.args[0]};
    for (std::size_t i = 1; i < step.args.size(); ++i)
        args.push_back(step.args[i] == "." ? dir.string() : (dir / step.args[i]).string());
    const Traced run = run_traced(scratch, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::vector<Call> calls = parse_trace(run.trace);
    const std::string target = (dir / step.target).string();
    const auto rename = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
        return is_rename(c) && c.ok && c.paths.size() >= 2 && c.paths.back() == target;
    });
    ASSERT_NE(rename, calls.end()) << "no rename to " << target << " in the trace:\n" << run.trace;
    const std::string renamed = (*rename).paths[(*rename).paths.size() - 2];
    const auto flushes = [&](auto from, auto to, const std::string& path) {
        return std::any_of(from, to, [&](const Call& c) { return is_flush(c) && c.paths.at(0) == path; });
    };
    if (step.file_flushed) {
        EXPECT_TRUE(flushes(calls.begin(), rename, renamed)) << renamed << " not flushed before its rename:\n" << run.trace;
    }
    if (step.folder_flushed) {
        EXPECT_TRUE(flushes(rename + 1, calls.end(), dir.string())) << "folder not flushed after the rename:\n"
                                                                   << run.trace;
    }
}

// The self-update's swap and the bridge install leave their folders unflushed on purpose: should a
// power loss undo their rename, the old file, whole, is back at its name and the next start does
// the step again. The configuration holds what the user chose, and a set-aside executable goes
// back because the new one cannot run: those renames must last.
INSTANTIATE_TEST_SUITE_P(
    Steps, FlushOrderTest,
    ::testing::Values(Step{"ConfigurationSave", {"config", "launcher.json"}, "launcher.json", true, true},
                      Step{"ExecutableSwap", {"swap", "kestrova", "kestrova.new.exe", "kestrova.old.exe"}, "kestrova",
                           true, false},
                      Step{"ExecutableReinstated", {"reinstate", "kestrova.old.exe", "kestrova"}, "kestrova", false,
                           true},
                      Step{"BridgeInstall", {"bridge", "."}, "kestrova-bridge.jar", true, false}),
    [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

}  // namespace
