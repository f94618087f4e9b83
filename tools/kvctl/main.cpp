/*
 * Runs the subcommand named by the first argument, passing it the arguments that follow. The exit
 * code is the handler's own return value, 2 after a usage error (printed with the usage text), or
 * 1 after any other exception, printed through kv::error_text.
 */
#include "kvctl.hpp"

#include "core/error.hpp"

#include <iostream>
#include <map>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kvctl request TAG TEXT\n"
    "       kvctl list FOLDER\n"
    "       kvctl get SERVER_PATH TARGET\n"
    "       kvctl config show|save\n"
    "       kvctl invoke COMMAND [JSON]   (play: fetches the server list first, stays until the game ends)\n"
    "       kvctl update --dir UPDATES --folder NAME [--archive SERVER_PATH] [--verify FRAGMENT]...\n"
    "                    [--verify-empty] [--force]\n"
    "       kvctl serve-refresh ACCOUNT   (prints \"PORT SECRET\", then serves until killed)\n"
    "The launcher server is the one the launcher would use: launcher.json, or KESTROVA_SERVER.\n";

}  // namespace

int main(int argc, char** argv) {
    // Leaves out the program name.
    const std::vector<std::string> all(argv + 1, argv + argc);
    const std::map<std::string, int (*)(kvctl::Args)> commands{
        {"config", kvctl::config_command}, {"request", kvctl::request_command},
        {"list", kvctl::list_command},     {"get", kvctl::get_command},
        {"invoke", kvctl::invoke_command}, {"update", kvctl::update_command},
        {"serve-refresh", kvctl::serve_refresh_command},
    };
    try {
        // An empty command line finds nothing and prints only the usage, since the message is
        // empty.
        const auto it = all.empty() ? commands.end() : commands.find(all.front());
        if (it == commands.end()) throw kvctl::UsageError{all.empty() ? "" : "unknown command " + all.front()};
        // subspan(1) drops the subcommand's own name.
        return it->second(kvctl::Args(all).subspan(1));
    } catch (const kvctl::UsageError& e) {
        if (!e.message.empty()) std::cerr << "kvctl: " << e.message << '\n';
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << kv::error_text(e) << '\n';
        return 1;
    }
}
