/*
 * Binds the page commands of a play: "play" awaits play with the call's "server" argument and
 * answers null, and "cancel_play" sets the running play's cancel flag and answers null at once.
 */
#include "launch/play_commands.hpp"

namespace kv {

boost::asio::awaitable<json> play_command_task(Call& call, AppState& st, PlayOptions options) {
    std::string server = call.arg<std::string>("server");
    co_await play(call.app(), st, std::move(server), std::move(options));
    co_return json();
}

void register_play_commands(Dispatcher& dispatcher, AppState& st, PlayOptions options) {
    dispatcher.add_async("play", [&st, options](Call& call) { return play_command_task(call, st, options); });
    dispatcher.add_sync("cancel_play", [&st](Call&) {
        cancel_play(st);
        return json();
    });
}

}  // namespace kv
