/*
 * Registers four async commands on the dispatcher. Each is a coroutine that reads its arguments
 * from the Call and returns JSON from a directory or images routine. The lambdas capture state by
 * reference, so the AppState must outlive every call of them.
 */
#include "directory/commands.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "directory/get_servers.hpp"
#include "directory/probe.hpp"
#include "directory/speed_test.hpp"
#include "images/server_images.hpp"

namespace kv {

void register_directory_commands(Dispatcher& d, AppState& state) {
    d.add_async("get_servers", [&state](Call&) -> boost::asio::awaitable<json> {
        co_return co_await get_servers(state);
    });

    d.add_async("ping_servers", [&state](Call& c) -> boost::asio::awaitable<json> {
        // An absent extra is passed on as nullopt.
        std::optional<std::string> extra = c.optional_arg<std::string>("extra");
        co_return co_await ping_servers(state, std::move(extra));
    });

    d.add_async("speed_servers", [&state](Call&) -> boost::asio::awaitable<json> {
        const std::vector<PresetSpeed> speeds = co_await speed_test(state);
        co_return preset_speeds_json(speeds);
    });

    d.add_async("server_images", [&state](Call& c) -> boost::asio::awaitable<json> {
        std::vector<std::string> names = c.arg<std::vector<std::string>>("names");
        co_return co_await server_images(state, std::move(names), c.app().runtime().blocking_pool());
    });
}

}  // namespace kv
