#pragma once
// The page commands of a play: "play" (asynchronous) and "cancel_play" (synchronous).

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "launch/play.hpp"

#include <boost/asio/awaitable.hpp>

namespace kv {

// The task of one "play": reads "server", awaits the play and answers null, or the play's error
// text unchanged ("NEED_LOGIN" and "CANCELLED" among them).
boost::asio::awaitable<json> play_command_task(Call& call, AppState& st, PlayOptions options);

void register_play_commands(Dispatcher& dispatcher, AppState& st, PlayOptions options = {});

}  // namespace kv
