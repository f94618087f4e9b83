#pragma once
// The launcher page's commands of the server directory and the endpoint choice:
// "get_servers", "ping_servers", "speed_servers" and the cards' pictures, "server_images".

namespace kv {

struct AppState;
class Dispatcher;

void register_directory_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
