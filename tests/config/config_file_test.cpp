/*
 * Checks how the configuration file is loaded, saved and located, using a scratch folder and an
 * injected environment reader in place of the real server override variable. The ConfigFile
 * fixture gives each test a fresh temporary folder and a target path inside a subfolder that does
 * not exist yet. Tests write raw or serialized text there, call load_config, save_config or
 * save_live_record, and compare the result with a record built by editing default_config. Some
 * tests change real process state: one lowers the file-size limit and ignores SIGXFSZ, one makes a
 * FIFO, and one saves from six threads at once. ConfigFolders points XDG_CONFIG_HOME and HOME into
 * the scratch folder and uses the overloads that take no arguments.
 */
#include "config/config_file.hpp"

#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::Config;
using kv::platform::EnvState;
using kv::platform::EnvValue;

// Reports every variable as unset, so loads and saves see no server override.
kv::EnvReader no_override() {
    return [](const char*) { return EnvValue{}; };
}

// Answers only for the server override variable and gives a default EnvValue for any other name.
// With EnvState::not_unicode the value is forced to an empty string, which stands for a variable
// that exists but cannot be read as text.
kv::EnvReader override_with(std::string value, EnvState state = EnvState::set) {
    return [value, state](const char* name) {
        if (std::string_view(name) != kv::kServerOverrideVariable) return EnvValue{};
        return EnvValue{state, state == EnvState::set ? value : std::string()};
    };
}

// Builds an expected record as a change to the defaults, so each case states only the fields it
// touches.
Config edited(const std::function<void(Config&)>& edit) {
    Config config = kv::default_config();
    edit(config);
    return config;
}

// Binary mode passes bytes through unchanged with no newline translation, so prefixed marks and
// raw bytes reach the reader exactly as written.
void write_text(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Reads the whole file byte for byte, so a comparison with serialize_config output is exact.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigFile : public ::testing::Test {
protected:
    kv::test::TempFolder temp;
    // Declared after temp because member initialisers run in declaration order, and this one needs
    // temp to exist already.
    fs::path file = temp.path() / "Kestrova" / "launcher.json";

    void write_config(const Config& config) {
        // The stream in write_text does not create folders, so without this line the write would
        // fail silently on a first write.
        fs::create_directories(file.parent_path());
        write_text(file, kv::serialize_config(config));
    }

    // Names in the file's folder that end like a temporary file.
    std::vector<std::string> temporaries() const {
        // directory_iterator throws if the folder is missing, so this is only called after
        // something has created it.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().ends_with(".tmp")) names.push_back(entry.path().filename());
        return names;
    }
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
    // A load must have no side effects: the parent folder must not appear just because a load ran.
    EXPECT_EQ(kv::load_config(file, no_override()), kv::default_config());
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ConfigFile, UnreadableOrInvalidFilesGiveDefaults) {
    fs::create_directories(file.parent_path());
    const Config stored = edited([](Config& c) { c.accounts = {{"n", "t", std::nullopt, std::nullopt}}; });
    const std::string good = kv::serialize_config(stored);

    write_text(file, good);
    // ASSERT so that the loop below proves anything: the unspoiled text does load as the stored
    // record.
    ASSERT_EQ(kv::load_config(file, no_override()), stored);

    // Each bad text is the good record spoiled in one way: a byte-order mark in front, a stray
    // closing brace after, the last byte cut off, or string contents the reader refuses. Every one
    // must fall back to the defaults rather than throw.
    for (const std::string& bad : std::vector<std::string>{"\xEF\xBB\xBF" + good, good + "\n}", good.substr(0, good.size() - 1),
                                   "{\"host\":\"\xFF\"}", std::string("{\"x\":\"\xC0\xAF\"}")}) {
        write_text(file, bad);
        EXPECT_EQ(kv::load_config(file, no_override()), kv::default_config()) << bad;
    }

    fs::remove(file);
    fs::create_directory(file);  // a folder where the file should be
    // Reading a folder fails, and load_config turns that failure into the defaults as well.
    EXPECT_EQ(kv::load_config(file, no_override()), kv::default_config());
}

// What the loopback clean-up makes of a stored record.
struct CleanupCase {
    std::string_view name;
    // Edits applied to a default record before it is written.
    std::function<void(Config&)> stored;
    std::function<void(Config&)> loaded;  // applied to the stored record
};

// Presets whose address is localhost or starts with 127. are dropped, and the order of the rest is
// kept; if none remain, the default presets come back. A loopback server choice becomes "auto",
// and a loopback host resets both host and port. The look-alikes show that matching is
// case-sensitive ("LOCALHOST", "Localhost:1"), covers the whole host ("localhost.example",
// "127foo"), trims the choice (" localhost "), and does not count "[::1]". Example: presets a, b,
// c, d load as b, d.
TEST_F(ConfigFile, LoopbackEndpointsAreCleanedUp) {
    const std::string primary = kv::default_config().host;
    const std::vector<CleanupCase> cases = {
        {"loopback presets dropped, order kept",
         [](Config& c) {
             c.presets = {{"a", "localhost:7241"}, {"b", "b.example:1"}, {"c", "127.0.0.1"}, {"d", "d.example"}};
         },
         [](Config& c) { c.presets = {{"b", "b.example:1"}, {"d", "d.example"}}; }},
        {"only loopback presets", [](Config& c) { c.presets = {{"a", "localhost"}, {"b", "127.1.1.1:80"}}; },
         [](Config& c) { c.presets = kv::default_presets(); }},
        {"no presets", [](Config& c) { c.presets.clear(); }, [](Config& c) { c.presets = kv::default_presets(); }},
        {"look-alikes stay",
         [](Config& c) {
             c.presets = {{"a", "127foo:1"}, {"b", "LOCALHOST"}, {"c", "localhost.example"}, {"d", "[::1]:7241"},
                          {"e", "not an address"}};
         },
         [](Config&) {}},
        {"loopback choice", [](Config& c) { c.server = "127.0.0.5:7241"; }, [](Config& c) { c.server = "auto"; }},
        {"localhost choice", [](Config& c) { c.server = " localhost "; }, [](Config& c) { c.server = "auto"; }},
        {"other choice stays", [](Config& c) { c.server = "Localhost:1"; }, [](Config&) {}},
        {"localhost endpoint", [](Config& c) { c.host = "localhost", c.port = 9; },
         [&](Config& c) { c.host = primary, c.port = 7241; }},
        {"127. endpoint", [](Config& c) { c.host = "127.9.9.9", c.port = 0; },
         [&](Config& c) { c.host = primary, c.port = 7241; }},
        {"other endpoint stays", [](Config& c) { c.host = "localhost.example", c.port = 9; }, [](Config&) {}},
    };
    // Each case starts from the defaults and expects the stored record with its loaded edit
    // applied; an empty edit means the record must come back unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config stored = kv::default_config();
        c.stored(stored);
        write_config(stored);
        Config want = stored;
        c.loaded(want);
        EXPECT_EQ(kv::load_config(file, no_override()), want);
    }
}

struct OverrideCase {
    std::string value;
    // nullopt means the override is ignored and the stored record loads as it is.
    std::optional<std::tuple<std::string, std::string, std::uint16_t>> want;  // server, host, port
};

// The value splits at its last colon, so "a:b:7241" gives host "a:b". The host part may be empty
// and is neither trimmed nor checked. The port must be decimal 0–65535, with at most a leading
// plus sign and nothing after it. The server is rebuilt from host and port, so "h:+080" gives
// server "h:80" and port 80. A value with no colon, an empty port or a negative port leaves the
// record as stored.
TEST_F(ConfigFile, ServerOverrideFromTheEnvironment) {
    const Config stored = edited([](Config& c) { c.server = "x.example:1", c.host = "x.example", c.port = 1; });
    write_config(stored);
    const std::vector<OverrideCase> cases = {
        {"example.org:8000", {{"example.org:8000", "example.org", 8000}}},
        {"a:b:7241", {{"a:b:7241", "a:b", 7241}}},
        {":7241", {{":7241", "", 7241}}},
        {"h:+080", {{"h:80", "h", 80}}},
        {"h:0", {{"h:0", "h", 0}}},
        {"127.0.0.1:9000", {{"127.0.0.1:9000", "127.0.0.1", 9000}}},  // may name a loopback endpoint
        {" h_x :8000", {{" h_x :8000", " h_x ", 8000}}},               // the host is not trimmed or checked
        {"example.org", std::nullopt},
        {"h:", std::nullopt},
        {"h:+", std::nullopt},
        {"h:-", std::nullopt},
        {"h:-1", std::nullopt},
        {"h:65536", std::nullopt},
        {"h:8000 ", std::nullopt},
        {"h:80x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Config want = stored;
        // std::tie assigns server, host and port together from the expected tuple.
        if (c.want) std::tie(want.server, want.host, want.port) = *c.want;
        EXPECT_EQ(kv::load_config(file, override_with(c.value)), want);
    }
    // A variable that is not Unicode counts as unset, even though the reader still supplies a
    // value (empty).
    EXPECT_EQ(kv::load_config(file, override_with("", EnvState::not_unicode)), stored);
}

// The stored localhost host is reset by the clean-up, and the loopback override is applied after
// that. If the steps ran in the other order, the clean-up would erase the override's 127.0.0.1.
TEST_F(ConfigFile, OverrideComesAfterTheCleanUp) {
    write_config(edited([](Config& c) { c.host = "localhost"; }));
    const Config loaded = kv::load_config(file, override_with("127.0.0.1:5"));
    EXPECT_EQ(loaded.host, "127.0.0.1");
    EXPECT_EQ(loaded.port, 5);
    EXPECT_EQ(loaded.server, "127.0.0.1:5");
}

TEST_F(ConfigFile, FirstSaveCreatesTheFolderAndTheExactText) {
    // Three folders above the file are missing, so the save must create all of them.
    const fs::path deep = temp.path() / "a" / "b" / "Kestrova" / "launcher.json";
    const Config config = edited([](Config& c) {
        c.settings.dir = "/игры";
        c.accounts = {{"n", "t", std::nullopt, std::string("p")}};
        c.current = "n";
    });
    kv::save_config(config, deep, no_override());
    EXPECT_EQ(read_text(deep), kv::serialize_config(config));
    // Beside it only the save lock, which stays.
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(deep.parent_path())) beside.push_back(entry.path().filename());
    // Exactly two entries, the file and its lock, so no temporary file is left over from the save.
    EXPECT_EQ(beside.size(), 2u);
    EXPECT_TRUE(fs::exists(deep.parent_path() / "launcher.json.lock"));
    EXPECT_EQ(kv::load_config(deep, no_override()), config);

    struct stat info {};
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // the file holds account tokens
}

// Unknown keys at the top level and inside settings are dropped on load, and a null login reads as
// absent. The rewritten text therefore equals the serialized record without them.
TEST_F(ConfigFile, UnknownKeysAndNullSecretsAreGoneAfterASave) {
    fs::create_directories(file.parent_path());
    write_text(file, R"({"zz":1,"settings":{"extra":[1]},"accounts":[{"name":"n","token":"t","login":null}]})");
    kv::save_config(kv::load_config(file, no_override()), file, no_override());
    const Config want = edited([](Config& c) { c.accounts = {{"n", "t", std::nullopt, std::nullopt}}; });
    EXPECT_EQ(read_text(file), kv::serialize_config(want));
}

// While KESTROVA_SERVER is set, the file keeps its own choice and endpoint.
TEST_F(ConfigFile, SaveUnderOverrideKeepsTheFilesEndpoint) {
    // The in-memory record, whose own endpoint must not reach the file while the override is set.
    const Config live = edited([](Config& c) {
        c.server = "live:1", c.host = "live", c.port = 1;
        c.presets = {{"p", "live:1"}};
        c.settings.debug = true;
        c.accounts = {{"n", "t", std::nullopt, std::nullopt}};
        c.current = "n";
    });
    const auto with_endpoint_of = [&](const Config& source) {
        Config want = live;
        want.server = source.server, want.host = source.host, want.port = source.port;
        return want;
    };
    const Config on_disk = edited([](Config& c) { c.server = "Резерв", c.host = "old.example", c.port = 2; });

    // "ignored-by-load" is not a valid host:port, so a load would ignore it. A save still treats
    // the variable as set and keeps the file's endpoint.
    for (const std::string_view value : {"x.example:8000", "ignored-by-load"}) {
        SCOPED_TRACE(value);
        write_config(on_disk);
        kv::save_config(live, file, override_with(std::string(value)));
        EXPECT_EQ(kv::parse_config(read_text(file)), with_endpoint_of(on_disk));
    }

    fs::remove(file);
    kv::save_config(live, file, override_with("x:1"));
    // With no file to read, the endpoint comes from the defaults.
    EXPECT_EQ(kv::parse_config(read_text(file)), with_endpoint_of(kv::default_config()));

    write_text(file, "{,");
    // A file the reader refuses is treated like a missing one: the endpoint comes from the
    // defaults.
    kv::save_config(live, file, override_with("x:1"));
    EXPECT_EQ(kv::parse_config(read_text(file)), with_endpoint_of(kv::default_config()));

    // A value that is not Unicode does not count as set.
    write_config(on_disk);
    kv::save_config(live, file, override_with("", EnvState::not_unicode));
    // The live endpoint is written because this value counts as unset.
    EXPECT_EQ(kv::parse_config(read_text(file)), live);
}

// save_live_record writes the live record, but keeps the file's accounts that the live record does
// not know. Live accounts come first in their own order, followed by file accounts whose names
// match no live name in any ASCII letter case. With file [Other, Me, NEW] and live [Me, New], the
// result is [Me, New, Other]. The optional last argument lists signed-out names, and these are
// matched exactly.
TEST_F(ConfigFile, LiveRecordSaveKeepsOnlyTheAccountsItDoesNotKnow) {
    const kv::Account mine{"Me", "live token", std::nullopt, std::nullopt};
    const kv::Account unsaved{"New", "t", "login", "password"};
    const kv::Account other{"Other", "theirs", std::nullopt, std::nullopt};
    const Config live = edited([&](Config& c) {
        c.host = "switch.example", c.port = 9;  // an endpoint the file never had
        c.settings.ram = 4096;
        c.accounts = {mine, unsaved};
        c.current = "Me";
    });
    // Meanwhile another process signed "Other" in, and the file has this one's accounts with older
    // tokens, one under an older spelling: a name is the account's identity in any ASCII letter
    // case, as a sign-in matches it, so the live spelling replaces it.
    write_config(edited([&](Config& c) {
        c.accounts = {other, {"Me", "file token", std::nullopt, std::nullopt}, {"NEW", "x", "l", "p"}};
        c.current = "Other";
    }));
    kv::save_live_record(live, file, no_override());
    Config want = live;
    want.accounts = {mine, unsaved, other};
    EXPECT_EQ(kv::parse_config(read_text(file)), want);

    // A sign-out names one spelling exactly: another spelling leaves nothing.
    kv::save_live_record(live, file, no_override(), {"other"});
    EXPECT_EQ(kv::parse_config(read_text(file)), want);
    kv::save_live_record(live, file, no_override(), {"Other"});
    // The exact spelling removes the other process's account, which leaves just the live record.
    EXPECT_EQ(kv::parse_config(read_text(file)), live);

    // No file, or one the reader refuses: the live record as it is. Under the override the file
    // keeps its own endpoint, as with every save.
    fs::remove(file);
    kv::save_live_record(live, file, no_override());
    EXPECT_EQ(kv::parse_config(read_text(file)), live);
    write_text(file, "{,");
    kv::save_live_record(live, file, override_with("x.example:1"));
    want = live;
    // The override case with a refused file falls back to the default endpoint: "auto", the
    // default host and port 7241.
    want.server = "auto", want.host = kv::default_config().host, want.port = 7241;
    EXPECT_EQ(kv::parse_config(read_text(file)), want);
}

TEST_F(ConfigFile, FailedStepsReportTheSystemTextAndKeepTheFile) {
    // The folder cannot be created: a file stands in its way.
    write_text(temp.path() / "blocker", "x");
    try {
        kv::save_config(kv::default_config(), temp.path() / "blocker" / "Kestrova" / "launcher.json",
                        no_override());
        ADD_FAILURE() << "saved under a file";
    } catch (const kv::Error& e) {
        // A single link in the error chain, so display() is the bare system message with nothing
        // prefixed.
        EXPECT_EQ(e.chain().size(), 1u);
        EXPECT_EQ(e.display(), std::system_category().message(ENOTDIR));
    }

    // Writing fails half-way (the file-size limit): the file keeps its record, and the
    // temporary file goes with the failure.
    const Config stored = edited([](Config& c) { c.settings.ram = 4096; });
    write_config(stored);
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above, so passing the limit makes the write fail with EFBIG instead
    // of killing the test process.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The soft limit drops to 100 bytes, well below the length of the default text. The hard limit
    // is kept so that the original limit can be restored afterwards.
    const rlimit small{100, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        kv::save_config(kv::default_config(), file, no_override());
        ADD_FAILURE() << "saved past the file-size limit";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), std::system_category().message(EFBIG));
    }
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The stored record is still intact, so the failed save never touched the real file in place.
    EXPECT_EQ(kv::parse_config(read_text(file)), stored);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Temporary files of saves that died (killed between writing and renaming) go with the next
// save; files of other names stay.
TEST_F(ConfigFile, SavesRemoveTemporariesOfDeadSaves) {
    // The removed names are "launcher.", six letters or digits, then ".json.tmp". The kept names
    // break that pattern one way each: no middle part, five characters, no ".tmp", a dash, or a
    // different stem.
    const std::vector<std::string> dead = {"launcher.Ab3xZ9.json.tmp", "launcher.000000.json.tmp"};
    const std::vector<std::string> others = {"launcher.json.tmp", "launcher.Ab3xZ.json.tmp", "launcher.Ab3xZ9.json",
                                             "launcher.Ab-xZ9.json.tmp", "other.Ab3xZ9.json.tmp"};
    for (const auto& name : dead) temp.write(fs::path("Kestrova") / name, "{");
    for (const auto& name : others) temp.write(fs::path("Kestrova") / name, "x");
    kv::save_config(kv::default_config(), file, no_override());
    for (const auto& name : dead) EXPECT_FALSE(fs::exists(file.parent_path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(file.parent_path() / name)) << name;
}

// Runs `step` on a thread of its own; when it has not ended within a few seconds (a read blocked
// on a FIFO), reports the hang and releases the reader by opening the FIFO for writing.
void without_hanging(const fs::path& path, const std::string& what, const std::function<void()>& step) {
    // The promise is fulfilled only after step returns, so the future tells the main thread when
    // the step has ended.
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread runner([&] {
        step();
        done.set_value();
    });
    if (ended.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) {
        ADD_FAILURE() << what << " hangs";
        // Opening the write end without blocking succeeds only once a reader is waiting, so the
        // loop retries until the step ends. Opening and closing releases a reader blocked in open,
        // and the close then gives it end of file.
        while (ended.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
    }
    // The thread captures done and step by reference, so it must be joined before this function
    // returns, whether or not it hung.
    runner.join();
}

// A FIFO or a folder where the file should be: a load gives the defaults at once, and a save
// (also one that reads the file first, under the override) fails and leaves the thing there.
TEST_F(ConfigFile, PathThatIsNotAFileLoadsDefaultsAndRefusesSaves) {
    struct Case {
        std::string_view name;
        std::function<void()> make;
        std::string error;
    };
    // For a FIFO the expected error is the path in UTF-8 followed by a fixed text; for a folder it
    // is the system's EISDIR message.
    const std::string not_a_file = kv::path_to_utf8(file) + ": не обычный файл";
    const std::vector<Case> cases = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, not_a_file},
        {"empty folder", [&] { fs::create_directory(file); }, std::system_category().message(EISDIR)},
        {"folder", [&] { fs::create_directories(file / "inside"); }, std::system_category().message(EISDIR)},
    };
    const Config live = edited([](Config& c) { c.settings.debug = true; });
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // Records the entry's type so the test can check afterwards that no save replaced it.
        const auto type = fs::symlink_status(file).type();
        without_hanging(file, "load", [&] { EXPECT_EQ(kv::load_config(file, no_override()), kv::default_config()); });
        // The override forces the save to read the file first, which is a second way it could
        // block on a FIFO.
        for (const auto& env : {no_override(), override_with("x:1")}) {
            without_hanging(file, "save", [&] {
                try {
                    kv::save_config(live, file, env);
                    ADD_FAILURE() << "saved over it";
                } catch (const kv::Error& e) {
                    EXPECT_EQ(e.display(), c.error);
                }
            });
        }
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        // remove_all clears the folder case too, so the next case starts with nothing at the path.
        fs::remove_all(file);
    }
}

// Saves from several threads (the live record, the starter's copy, the refresh endpoint's
// copy) at once: each must succeed and the file must hold one whole record.
TEST_F(ConfigFile, ConcurrentSavesNeverCollide) {
    std::vector<Config> records;
    // Record i holds 40*i accounts with 200-character tokens, from none up to 200. This gives six
    // texts of clearly different lengths, so a mix of two writes could not parse as any one of
    // them.
    for (int i = 0; i < 6; ++i) {
        records.push_back(edited([i](Config& c) {
            c.settings.ram = static_cast<std::uint32_t>(i);
            for (int a = 0; a < 40 * i; ++a) 
                c.accounts.push_back({"игрок" + std::to_string(a), std::string(200, 't'), std::nullopt, std::nullopt});
        }));
    }
    // One slot per thread, so threads never write the same string.
    std::vector<std::string> failures(records.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < records.size(); ++t) {
        threads.emplace_back([&, t] {
            try {
                // Fifteen saves per thread, ninety in all, to make overlapping writes likely.
                for (int n = 0; n < 15; ++n) kv::save_config(records[t], file, no_override());
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    const Config saved = kv::parse_config(read_text(file));
    // The file must equal one of the six records exactly, not a blend of several.
    EXPECT_NE(std::find(records.begin(), records.end(), saved), records.end());
}

class ConfigFolders : public ::testing::Test {
protected:
    kv::test::TempFolder temp;
    kv::test::EnvGuard env;

    void SetUp() override {
        // Redirects both variables into the scratch folder so that nothing outside it is read or
        // written.
        env.set("XDG_CONFIG_HOME", temp / "config");
        env.set("HOME", temp / "home");
    }
};

TEST_F(ConfigFolders, ConfigFileUnderTheRoamingFolder) {
    EXPECT_EQ(kv::config_dir(), temp.path() / "config" / "Kestrova");
    EXPECT_EQ(kv::config_path(), temp.path() / "config" / "Kestrova" / "launcher.json");

    // Clears any override from the real environment so it cannot change what this save and load
    // see.
    env.unset(kv::kServerOverrideVariable);
    const Config config = edited([](Config& c) { c.settings.fullscreen = true; });
    kv::save_config(config);
    EXPECT_TRUE(fs::exists(temp.path() / "config" / "Kestrova" / "launcher.json"));
    EXPECT_EQ(kv::load_config(), config);

    env.set(kv::kServerOverrideVariable, "env.example:9");
    // The overloads without arguments read the real environment, so the override applies here.
    EXPECT_EQ(kv::load_config().host, "env.example");
}

// The setting is trimmed at both ends of Unicode white space, including non-breaking, ideographic
// and em spaces, but not the zero-width space. Inner spaces stay, as "/игры/ k" shows, and
// relative paths are kept as given. A setting left empty after trimming gives default_data_dir,
// which lies under HOME.
TEST_F(ConfigFolders, DataDirIsTheTrimmedSettingOrTheDefault) {
    const fs::path fallback = temp.path() / "home" / "kestrova";
    EXPECT_EQ(kv::default_data_dir(), fallback);
    const std::vector<std::pair<std::string_view, fs::path>> cases = {
        {"", fallback},
        {"   ", fallback},
        {"\u00A0\u3000\t\n", fallback},
        {"  /games/k  ", "/games/k"},
        {"\u2003/игры/ k\u00A0", "/игры/ k"},
        {"relative/dir", "relative/dir"},
        {"\u200B/x", "\u200B/x"},  // zero-width space is not white space
    };
    for (const auto& [dir, want] : cases) EXPECT_EQ(kv::data_dir(dir), want) << dir;

    // The system would take a path only up to a NUL: such a setting names no folder at all.
    using namespace std::string_view_literals;
    // A NUL anywhere is refused, even inside white space that trimming would remove, as in "
    // /games\0 ".
    for (const std::string_view dir : {"/games/k\0/../../etc"sv, "\0"sv, " /games\0 "sv}) {
        try {
            (void)kv::data_dir(dir);
            ADD_FAILURE() << "accepted";
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), kv::kFolderTextWithNul);
        }
    }
}

}  // namespace
