#include "app/shell_commands.hpp"

#include "app/app_context.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "directory/probe.hpp"
#include "platform/platform.hpp"

#include <filesystem>

namespace kv {

namespace fs = std::filesystem;

json init_reply(const Config& config, const std::vector<ProbeResult>& probes, std::uint64_t total_memory) {
    json names = json::array();
    for (const Account& account : config.accounts) names.push_back(account.name);
    // The writer keeps object members in byte order: "defaultDir" comes before "defaults".
    return json{
        {"accounts", std::move(names)},
        {"current", config.current ? json(*config.current) : json(nullptr)},
        {"defaultDir", path_to_utf8(default_data_dir())},
        {"defaults", serialize_settings(Settings{})},
        {"settings", serialize_settings(config.settings)},
        {"srv", servers_json(config, probes)},
        {"totalRamMb", total_memory / (1024 * 1024)},
        {"version", kAppVersion},
    };
}

namespace {

// Resolves the endpoint unless the starter did it a moment ago, then answers from a copy of the
// configuration as the resolution left it.
boost::asio::awaitable<json> init(AppState& st) {
    std::vector<ProbeResult> probes;
    if (!st.from_starter) probes = co_await refresh_active_server(st);
    const Config copy = st.config.copy();
    co_return init_reply(copy, probes, platform::total_physical_memory());
}

// A window that came back from the tray boots its page quickly, once.
bool is_from_starter(const AppState& st) {
    if (st.from_starter) return true;
    return reopened_from_tray.exchange(false);
}

// Creates the folder with its missing parents and hands it to the desktop. Only a folder is
// handed over: a path that names a file would be opened with that file's own program.
void make_and_open_folder(AppHandle& app, const fs::path& folder) {
    std::error_code made;
    fs::create_directories(folder, made);
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored))
        throw Error::system(made ? made : std::make_error_code(std::errc::not_a_directory));
    app.desktop().open_folder(folder);
}

fs::path data_folder(const AppState& st) {
    auto config = st.config.lock();
    return data_dir(config->settings.dir);
}

void open_dir(AppHandle& app, const AppState& st, const std::string& dir) {
    // Blanks alone mean the data folder; any other text is taken exactly as given.
    check_folder_text(dir);
    const fs::path folder = trim_unicode(dir).empty() ? data_folder(st) : path_from_utf8(dir);
    make_and_open_folder(app, folder);
}

void open_url(AppHandle& app, const std::string& url) {
    // Web addresses only: anything else could name a program or a file on this machine.
    if (!url.starts_with("https://") && !url.starts_with("http://")) throw Error("bad url");
    app.desktop().open_web_address(url);
}

void console_open_logs(AppHandle& app, const AppState& st) {
    try {
        make_and_open_folder(app, data_folder(st) / "logs");
    } catch (const std::exception&) {
        // The console's button has nowhere to show an error.
    }
}

// Sets the calling window to the splash size or the launcher size and centres it there.
void window_mode(AppHandle& app, const std::string& window, bool splash) {
    if (splash)
        app.set_inner_size(window, kSplashWidth, kSplashHeight);
    else
        app.set_inner_size(window, kMainWidth, kMainHeight);
    app.center(window);
}

// Minimising or closing a window that is already going away changes nothing worth reporting.
template <class Operation>
void ignoring_failure(Operation operation) {
    try {
        operation();
    } catch (const std::exception&) {
    }
}

}  // namespace

void register_shell_commands(Dispatcher& d, AppState& state) {
    d.add_async("init", [&state](Call&) -> boost::asio::awaitable<json> { co_return co_await init(state); });

    // Opens the launcher window and closes the starter. Asynchronous, though it awaits nothing:
    // the window is made on the first thread while the task waits for it.
    d.add_async("enter_launcher", [&state](Call& c) -> boost::asio::awaitable<json> {
        const bool quick = c.arg<bool>("quick");
        state.from_starter = quick;
        if (quick)
            build_window(c.app(), "main", "index.html", kMainWidth, kMainHeight);
        else
            build_window(c.app(), "main", "index.html", kSplashWidth, kSplashHeight);
        ignoring_failure([&] {
            if (c.app().window_exists("starter")) c.app().close("starter");
        });
        co_return json();
    });

    d.add_sync("is_from_starter", [&state](Call&) { return json(is_from_starter(state)); });

    d.add_sync("window_mode", [](Call& c) {
        window_mode(c.app(), c.window(), c.arg<bool>("splash"));
        return json();
    });
    // The two minimise commands behave identically, as do the two that end the application.
    for (const char* name : {"window_minimize", "window_minimize_self"}) {
        d.add_sync(name, [](Call& c) {
            ignoring_failure([&] { c.app().minimize(c.window()); });
            return json();
        });
    }
    d.add_sync("window_close_self", [](Call& c) {
        ignoring_failure([&] { c.app().close(c.window()); });
        return json();
    });
    // The exit happens when the loop gets to it, so the page may or may not see the answer.
    for (const char* name : {"window_close", "quit"}) {
        d.add_sync(name, [](Call& c) {
            c.app().request_exit(0);
            return json();
        });
    }

    d.add_sync("open_dir", [&state](Call& c) {
        open_dir(c.app(), state, c.arg<std::string>("dir"));
        return json();
    });
    d.add_sync("open_url", [](Call& c) {
        open_url(c.app(), c.arg<std::string>("url"));
        return json();
    });
    d.add_sync("console_open_logs", [&state](Call& c) {
        console_open_logs(c.app(), state);
        return json();
    });
}

}  // namespace kv
