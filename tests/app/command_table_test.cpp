// The launcher's command table: every page command registered once, with its kind.

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kv {
namespace {

using K = CommandKind;

// The pages' 26 commands and how each runs.
const std::map<std::string, CommandKind, std::less<>> kPageCommands = {
    {"init", K::async},          {"quit", K::sync},
    {"play", K::async},          {"start", K::async},
    {"login", K::async},         {"logout", K::sync},
    {"pick_dir", K::async},      {"open_dir", K::sync},
    {"open_url", K::sync},       {"get_servers", K::async},
    {"window_mode", K::sync},    {"cancel_play", K::sync},
    {"ping_servers", K::async},  {"collect_logs", K::sync},
    {"window_close", K::sync},   {"speed_servers", K::async},
    {"server_images", K::async}, {"save_settings", K::async},
    {"enter_launcher", K::async}, {"switch_account", K::sync},
    {"is_from_starter", K::sync}, {"console_backlog", K::sync},
    {"window_minimize", K::sync}, {"console_open_logs", K::sync},
    {"window_close_self", K::sync}, {"window_minimize_self", K::sync},
};

TEST(CommandTable, EveryPageCommandOnceWithItsKind) {
    ASSERT_EQ(kPageCommands.size(), 26u);
    std::size_t async = 0;
    for (const auto& [name, kind] : kPageCommands) async += kind == K::async;
    ASSERT_EQ(async, 11u);

    AppState state(default_config(), false);
    Dispatcher dispatcher;
    register_commands(dispatcher, state);  // a name registered twice would throw here

    EXPECT_EQ(dispatcher.table(), kPageCommands);
}

}  // namespace
}  // namespace kv
