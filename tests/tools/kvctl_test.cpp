// The built kvctl program, run as a child against the reference server on loopback, with a
// configuration folder of its own.

#include "config/config.hpp"
#include "config/config_format.hpp"
#include "devserver/devserver.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "update/zip_fixture.hpp"

#include "core/json.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Read by kvctl() to pass this test process's environment on to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::read_file;
using testing::ElementsAre;
using testing::HasSubstr;

// What one kvctl run left: its exit code and everything it wrote to stdout and stderr, read back
// from files.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Each test gets a new temporary base folder holding the served root, the child's home, the update
// target and servers.json, plus a DevServer serving that root.
class KvctlTest : public ::testing::Test {
protected:
    // Declared before the paths below, which are computed from base.path() and so need it built
    // first; server, declared last, is destroyed before the folder is removed.
    kv::test::TempFolder base;
    fs::path root = base.path() / "root";
    fs::path home = base.path() / "home";
    fs::path updates = base.path() / "updates";
    std::unique_ptr<kv::devserver::DevServer> server;

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(home);
        // The servers file the DevServer answers; "request 1" is expected to print exactly this
        // text.
        base.write("servers.json", R"([{"name":"Classic"}])");
        server = std::make_unique<kv::devserver::DevServer>(
            kv::devserver::Options{.root = root, .servers_file = base.path() / "servers.json"});
    }

    // server_path is relative to the served root, e.g. "classic/mods/a.jar" lands at
    // root/classic/mods/a.jar.
    void serve(const std::string& server_path, const std::string& content) {
        base.write(fs::path("root") / server_path, content);
    }

    // Runs kvctl with `args`; its configuration and home are the test's own folder, and the
    // launcher server is the test's (unless `with_server` is false).
    Outcome kvctl(const std::vector<std::string>& args, bool with_server = true) {
        std::vector<std::string> env;
        // The inherited server, config folder and home variables are dropped, so the values
        // appended below are the only ones the child sees.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("KESTROVA_SERVER=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("HOME="))
                continue;
            env.emplace_back(text);
        }
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env.push_back("HOME=" + home.string());
        // Without this line the child gets no server variable at all, whatever the test process
        // had.
        if (with_server) env.push_back("KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port()));

        std::vector<char*> envp = kv::test::c_strings(env);
        const auto out_path = base.path() / "kvctl.out";
        const auto err_path = base.path() / "kvctl.err";
        // Output goes to files under base; both are read only after wait_exit_code returns, when
        // the child has ended.
        const pid_t pid = kv::test::spawn_with_output_files(KV_KVCTL_PROGRAM, args, envp.data(), out_path, err_path);
        const int exit_code = kv::test::wait_exit_code(pid, "kvctl");
        return {exit_code, read_file(out_path), read_file(err_path)};
    }

    static std::vector<kv::json> json_lines(const std::string& out) {
        std::vector<kv::json> lines;
        std::size_t start = 0;
        // Splits on line feeds: "a\nb\n" gives "a" (0..1) and "b" (2..3) and leaves start at 4,
        // the size; a trailing "c" with no line feed stays unparsed and fails the check below.
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            auto line = kv::parse_json(std::string_view(out).substr(start, end - start));
            EXPECT_TRUE(line) << out.substr(start, end - start);
            // A line that does not parse still takes a place, as null, so indexes stay aligned
            // with output lines.
            lines.push_back(line ? *line : kv::json());
        }
        EXPECT_EQ(start, out.size()) << "output does not end with a line break";
        return lines;
    }

    // The "launch" payloads before the answer line; checks the shape of every event line.
    static std::vector<kv::json> launch_payloads(const std::vector<kv::json>& lines) {
        std::vector<kv::json> payloads;
        // Every line but the last is an event; writing i + 1 < size rather than i < size - 1 gives
        // no iteration, not an unsigned wrap, for an empty vector.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["event"], "launch");
            EXPECT_TRUE(lines[i]["target"].is_null());
            EXPECT_EQ(lines[i]["payload"].size(), 6u) << lines[i];
            payloads.push_back(lines[i]["payload"]);
        }
        return payloads;
    }
};

TEST_F(KvctlTest, RequestListAndGetTalkToTheConfiguredServer) {
    serve("classic/mods/a.jar", "jar bytes");
    serve("classic/options.txt", "");

    // Request 1 answers the servers file text written in SetUp.
    auto result = kvctl({"request", "1", ""});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "[{\"name\":\"Classic\"}]\n");

    // A fault on tag 1 makes the server refuse with this text; kvctl then exits 1 with nothing on
    // stdout and the refusal on stderr. The faults are cleared before the next run.
    server->set_faults({{.tag = 1u, .refuse = "закрыто"}});
    result = kvctl({"request", "1", ""});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "сервер ответил ошибкой: закрыто\n");
    server->set_faults({});

    result = kvctl({"list", "classic"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The list answer gives each file's XXH64 with seed 0 as a signed 64-bit number; totalSize 9
    // is the 9 bytes of "jar bytes" plus 0 for the empty options file.
    const auto hash = static_cast<std::int64_t>(XXH64("jar bytes", 9, 0));
    const auto empty_hash = static_cast<std::int64_t>(XXH64("", 0, 0));
    EXPECT_EQ(result.out, R"({"files":{"classic/mods/a.jar":)" + std::to_string(hash) + R"(,"classic/options.txt":)" +
                              std::to_string(empty_hash) + R"(},"totalSize":9})" + "\n");

    result = kvctl({"get", "classic/mods/a.jar", (base.path() / "got/a.jar").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(base.path() / "got/a.jar"), "jar bytes");

    // A missing file fails with exit 1 and leaves no file at the destination.
    result = kvctl({"get", "classic/none.jar", (base.path() / "got/none.jar").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("сервер ответил ошибкой: File not found"));
    EXPECT_FALSE(fs::exists(base.path() / "got/none.jar"));
}

TEST_F(KvctlTest, ConfigShowWithoutAFileGivesTheDefaultsAndWritesNothing) {
    const auto result = kvctl({"config", "show"}, /*with_server=*/false);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Run with no server and a fresh home, show prints the serialized defaults and leaves the home
    // empty.
    EXPECT_EQ(result.out, kv::serialize_config(kv::default_config()));
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(KvctlTest, InvokeAndUsageFailures) {
    // An unknown command of invoke is an answer, not a usage error: exit 1 with the error as JSON
    // on stdout.
    auto result = kvctl({"invoke", "no_such_command"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "{\"err\":\"command no_such_command not found\"}\n");

    const std::vector<std::vector<std::string>> usage_errors{
        {},
        {"frobnicate"},
        {"update", "--dir", updates.string()},                                  // no --folder
        {"update", "--folder", "classic"},                                      // no --dir
        {"update", "--dir", updates.string(), "--folder", "classic", "--verify"},  // no fragment
        {"update", "--dir", updates.string(), "--folder", "classic", "--fast"},
    };
    // Each malformed command line exits 2 with the usage text on stderr and nothing on stdout.
    for (const auto& args : usage_errors) {
        result = kvctl(args);
        EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(args);
        EXPECT_THAT(result.err, HasSubstr("usage: kvctl"));
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(KvctlTest, InvokeRunsTheShellAndSettingsCommandsWithoutADisplay) {
    const std::string endpoint = "127.0.0.1:" + std::to_string(server->port());
    auto result = kvctl({"invoke", "init"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The answer is taken from the last line; it has 8 keys, and the active server is the one from
    // the environment.
    const auto init = json_lines(result.out).back()["ok"];
    EXPECT_EQ(init.size(), 8u) << init;
    EXPECT_EQ(init["srv"]["active"], endpoint);
    EXPECT_EQ(init["version"], "0.1.0");
    EXPECT_EQ(init["defaultDir"], (home / "kestrova").string());

    const std::pair<std::vector<std::string>, std::string> calls[] = {
        {{"is_from_starter"}, R"({"ok":false})"},
        {{"window_mode", R"({"splash":true})"}, R"({"ok":null})"},
        {{"window_minimize"}, R"({"ok":null})"},
        {{"window_minimize_self"}, R"({"ok":null})"},
        {{"open_url", R"({"url":"https://example.org"})"}, R"({"ok":null})"},
        {{"open_url", R"({"url":"ftp://example.org"})"}, R"({"err":"bad url"})"},
        {{"open_dir", R"({"dir":" "})"}, R"({"ok":null})"},
        {{"console_open_logs"}, R"({"ok":null})"},
        {{"pick_dir"}, R"({"ok":null})"},
        // The endpoint the environment chose is no preset: it is taken back as the choice in
        // force, unchanged; any other address that is no preset is refused.
        {{"save_settings", R"({"settings":{},"server":")" + endpoint + R"("})"},
         R"({"ok":{"settings":{"debug":false,"dir":"","fullscreen":false,"ram":2048,"redownload":false},)"
         R"("srv":{"active":")" + endpoint + R"(","presets":[)"
         R"({"addr":"launcher.kestrova.ru:7241","ms":null,"name":"Основной"},)"
         R"({"addr":"203.0.113.10:7241","ms":null,"name":"Резервный"}],"server":")" + endpoint + R"("}}})"},
        {{"save_settings", R"({"settings":{},"server":"127.0.0.1:1"})"}, R"({"err":"Выбери сервер лаунчера из списка"})"},
        {{"window_close_self"}, R"({"ok":null})"},
        {{"window_close"}, R"({"ok":null})"},
        {{"quit"}, R"({"ok":null})"},
    };
    // Each call is a separate kvctl process, and its whole stdout must be the answer line alone.
    for (const auto& [args, answer] : calls) {
        std::vector<std::string> line{"invoke"};
        line.insert(line.end(), args.begin(), args.end());
        result = kvctl(line);
        EXPECT_EQ(result.out, answer + "\n") << args[0] << result.err;
    }
    // After these runs a logs folder exists under the test's home.
    EXPECT_TRUE(fs::is_directory(home / "kestrova/logs"));
}

TEST_F(KvctlTest, UpdateFileByFileShowsProgressAndAnswersTheSortedPaths) {
    serve("Client/mods/b.jar", "bee");
    serve("Client/mods/a.jar", "ay");
    serve("Client/options.txt", "opts");
    // The target already holds a player-edited file that the server also lists, and a file the
    // server does not list.
    base.write("updates/Client/options.txt", "edited by the player");
    base.write("updates/Client/old.jar", "unlisted");

    // An empty verify list checks no hash: the edited options stay.
    auto result = kvctl({"update", "--dir", updates.string(), "--folder", "Client", "--verify-empty"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto lines = json_lines(result.out);
    ASSERT_FALSE(lines.empty());
    // Only the downloaded files are answered, sorted: a.jar comes before b.jar although b.jar was
    // served first; options.txt is kept and old.jar deleted.
    EXPECT_EQ(lines.back(), kv::json::parse(R"({"ok":["Client/mods/a.jar","Client/mods/b.jar"]})"));
    EXPECT_EQ(read_file(updates / "Client/mods/a.jar"), "ay");
    EXPECT_EQ(read_file(updates / "Client/options.txt"), "edited by the player");
    EXPECT_FALSE(fs::exists(updates / "Client/old.jar"));
    EXPECT_THAT(result.err, HasSubstr("[update] удаляю лишний файл"));

    // Two requests 250 ms apart: the progress task has ticked during them.
    const auto payloads = launch_payloads(lines);
    ASSERT_FALSE(payloads.empty());
    bool counted = false;
    for (const auto& p : payloads) {
        EXPECT_EQ(p["st"], "dl");
        // Every progress event of this file-by-file update stays at or below 92 percent, and at
        // least one text counts files.
        EXPECT_LE(p["p"].get<double>(), 92.0);
        if (p["txt"].get<std::string>().starts_with("Загрузка файлов игры · файл ")) counted = true;
    }
    EXPECT_TRUE(counted) << result.out;

    // Without a verify list every hash is checked; a fragment limits it to the paths it names.
    result = kvctl({"update", "--dir", updates.string(), "--folder", "Client", "--verify", "MODS/"});
    // The mods are already right and the fragment names no other path, so nothing is fetched.
    EXPECT_EQ(json_lines(result.out).back(), kv::json::parse(R"({"ok":[]})"));
    result = kvctl({"update", "--dir", updates.string(), "--folder", "Client"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A full check finds that the edited options.txt differs from the served one and fetches only
    // that file.
    EXPECT_EQ(json_lines(result.out).back(), kv::json::parse(R"({"ok":["Client/options.txt"]})"));
    EXPECT_EQ(read_file(updates / "Client/options.txt"), "opts");

    result = kvctl({"update", "--dir", updates.string(), "--folder", "Client", "--force"});
    // With --force the answer names all three listed files, whatever their hashes.
    EXPECT_EQ(json_lines(result.out).back()["ok"].size(), 3u);
}

TEST_F(KvctlTest, UpdateByArchiveShowsTheArchiveAndFetchesOnlyWhatItLacks) {
    std::vector<kv::test::ZipEntry> entries;
    // 45 served files f0..f44; the archive holds f0..f43, so f44 is the only one the update has to
    // fetch by itself.
    for (int i = 0; i < 45; ++i) {
        const std::string relative = "bin/f" + std::to_string(i) + ".dll";
        serve("java/jre8/" + relative, "content " + std::to_string(i));
        if (i != 44) entries.push_back({relative, "content " + std::to_string(i)});  // one file is not in it
    }
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", entries);
    // A slow archive, so that progress readings fall into its download.
    server->set_faults({{.path = "archive-cache/java_jre8.zip", .delay = 400ms}});

    // The folder is given with leading and trailing slashes, yet answered paths start with
    // "java/jre8/".
    const auto result = kvctl(
        {"update", "--dir", updates.string(), "--folder", "/java/jre8/", "--archive", "archive-cache/java_jre8.zip"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto lines = json_lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kv::json::parse(R"({"ok":["java/jre8/bin/f44.dll"]})"));
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(read_file(updates / "java/jre8/bin" / ("f" + std::to_string(i) + ".dll")), "content " + std::to_string(i));
    // The archive is not left in the target's .cache folder after the update.
    EXPECT_FALSE(fs::exists(updates / ".cache/java_jre8.zip"));

    bool archive_shown = false;
    for (const auto& p : launch_payloads(lines))
        if (p["file"] == "archive-cache/java_jre8.zip" && p["txt"] == "Загрузка Java…") archive_shown = true;
    EXPECT_TRUE(archive_shown) << result.out;
}

TEST_F(KvctlTest, UpdateFailureIsTheLastLine) {
    serve("Client/a.jar", "a");
    // The only file is refused, so the update fails: exit 1, the error as the last JSON line, and
    // no partial a.jar in the target.
    server->set_faults({{.path = "Client/a.jar", .refuse = "File not found"}});
    const auto result = kvctl({"update", "--dir", updates.string(), "--folder", "Client"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(json_lines(result.out).back(),
              kv::json({{"err", "загрузка Client/a.jar: сервер ответил ошибкой: File not found"}}));
    EXPECT_FALSE(fs::exists(updates / "Client/a.jar"));
}

}  // namespace
