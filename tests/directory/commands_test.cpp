/*
 * Exercises the three directory commands end to end, as a page would call them. A local dev server
 * publishes a server list and an archive from a temp folder. The fixture points the shared app
 * state at that server, with one preset naming the same address, and registers the commands on a
 * dispatcher. A headless app then invokes them from the "main" window. Whole CommandAnswer values
 * are compared, so both success payloads and failure text are checked.
 */
#include "directory/commands.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "devserver/devserver.hpp"
#include "directory/support.hpp"
#include "shell/headless_app.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The three commands as a page calls them, through the dispatcher on the multi-threaded run time.
struct DirectoryCommands : ::testing::Test {
    // The list names j.zip as javaArchive64, and the file is written next to it so the dev server
    // can serve it. The single preset is the dev server's own address.
    DirectoryCommands() : st(default_config(), false) {
        files.write("servers.json", R"({"totalUsers": 2, "servers": {"a": {"online": 1, "javaArchive64": "j.zip"}}})");
        files.write("j.zip", std::string(200'000, 'j'));
        auto config = st.config.lock();
        config->host = "127.0.0.1";
        config->port = server.port();
        config->presets = {{"Сервер", addr}};
        register_directory_commands(d, st);
    }

    // Invokes a command from the "main" window and blocks on get() for its answer. Arguments
    // default to an empty JSON object.
    CommandAnswer call(const std::string& name, json args = json::object()) {
        return app.invoke("main", name, std::move(args)).get();
    }

    // Lets three windows issue commands and routes each invocation to the fixture's dispatcher. It
    // runs while app is being initialized, and d is declared earlier, so d already exists when the
    // lambda captures this.
    ShellSetup shell() {
        ShellSetup s;
        s.context.command_windows = {"console", "main", "starter"};
        s.commands = [this](Invocation inv) { return d.dispatch(std::move(inv)); };
        return s;
    }

    test::TempFolder files;
    // Members initialize in declaration order. The folder exists before the dev server serves it,
    // and the server's port is known before addr is built.
    devserver::DevServer server{devserver::Options{.root = files.path(), .servers_file = files.path() / "servers.json"}};
    std::string addr = "127.0.0.1:" + std::to_string(server.port());
    AppState st;
    Dispatcher d;
    HeadlessApp app{shell()};
};

TEST_F(DirectoryCommands, AnswerAsThePageExpects) {
    // Before any list: nothing to measure, every preset null.
    EXPECT_EQ(call("speed_servers"), CommandAnswer::success(json::parse(R"([{"addr": ")" + addr + R"(", "bps": null}])")));

    // The file has no totalOnline, so the reply's 1 comes from the one server's online count. Card
    // fields the list lacks come out as empty strings, with max 0.
    EXPECT_EQ(call("get_servers"), CommandAnswer::success(json::parse(R"({"servers": [{"description": "", "image": "",
        "key": "a", "max": 0, "name": "a", "online": 1, "serverType": "", "version": ""}], "totalOnline": 1, "totalUsers": 2})")));

    // Once get_servers has filled the server cache, speed_servers yields a number for the preset
    // and stores a value in the speed cache.
    const CommandAnswer speeds = call("speed_servers");
    ASSERT_TRUE(speeds.ok);
    EXPECT_TRUE(speeds.value[0]["bps"].is_number()) << speeds.value;
    EXPECT_TRUE(st.speed_cache.copy().has_value());

    // closed_port gives a port nothing listens on, so this extra is refused. It is appended after
    // the preset with ms null.
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    const CommandAnswer pings = call("ping_servers", {{"extra", refused}});
    ASSERT_TRUE(pings.ok);
    ASSERT_EQ(pings.value.size(), 2u);
    EXPECT_TRUE(pings.value[0]["ms"].is_number());
    EXPECT_EQ(pings.value[1], (json{{"addr", refused}, {"ms", nullptr}}));
    // Without extra, or with extra set to null, only the one preset is pinged.
    EXPECT_EQ(call("ping_servers").value.size(), 1u);
    EXPECT_EQ(call("ping_servers", {{"extra", nullptr}}).value.size(), 1u);
}

TEST_F(DirectoryCommands, ErrorsReachThePageAsText) {
    // Port 70000 does not fit u16, so the list fails to parse. The message keeps its prefix and
    // ends with the JSON pointer of the bad member, and it reaches the page as a failure answer.
    files.write("servers.json", R"({"servers": {"a": {"port": 70000}}})");
    EXPECT_EQ(call("get_servers"),
              CommandAnswer::failure(
                  "не удалось разобрать список серверов: invalid value: integer `70000`, expected u16 at /servers/a/port"));
    // An extra that is a number, rather than a string or null, makes the command fail.
    EXPECT_FALSE(call("ping_servers", {{"extra", 5}}).ok);
}

}  // namespace
}  // namespace kv
