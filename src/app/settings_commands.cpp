#include "app/settings_commands.hpp"

#include "config/config_file.hpp"
#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/handoff.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "directory/endpoint_choice.hpp"
#include "directory/probe.hpp"

#include <algorithm>

namespace kv {

namespace fs = std::filesystem;

namespace {

// The last named component of a path; a trailing separator or "." does not hide the folder it
// ends with. None for a root, for "..", and for nothing at all.
std::optional<fs::path> last_component(const fs::path& path) {
    for (auto it = path.end(); it != path.begin();) {
        const fs::path& part = *--it;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.has_root_name() || part.has_root_directory()) return std::nullopt;
        return part;
    }
    return std::nullopt;
}

}  // namespace

fs::path client_folder_for(const fs::path& picked) {
    if (const auto name = last_component(picked); name && ascii_iequals(path_to_utf8(*name), "kestrova"))
        return picked;
    return picked / "kestrova";
}

boost::asio::awaitable<json> save_settings(AppState& st, Settings settings, std::string server) {
    check_folder_text(settings.dir);
    const std::string choice(trim_unicode(server));
    bool changed = false;
    {
        auto config = st.config.lock();
        // The choice in force is accepted as it stands, also when KESTROVA_SERVER set it (the page
        // sends back what `init` showed); saves never write that one to the file. Checked under
        // the same lock as the update, so "unchanged" still holds when it is stored.
        const bool known = choice == "auto" || choice == config->server ||
                           std::any_of(config->presets.begin(), config->presets.end(),
                                       [&](const Preset& preset) { return preset.addr == choice; });
        if (!known) throw Error(kUnknownServerChoice);
        // A failed save leaves the new settings and choice in memory: the next save writes them.
        config->settings = std::move(settings);
        changed = config->server != choice;
        config->server = choice;
        save_live_config(*config);
    }
    std::vector<ProbeResult> probes;
    if (changed) probes = co_await refresh_active_server(st);
    const Config copy = st.config.copy();
    save_live_config(copy);
    co_return json{{"settings", serialize_settings(copy.settings)}, {"srv", servers_json(copy, probes)}};
}

void register_settings_commands(Dispatcher& d, AppState& state) {
    d.add_async("save_settings", [&state](Call& c) -> boost::asio::awaitable<json> {
        Settings settings = c.arg_read("settings", read_settings);
        std::string server = c.arg<std::string>("server");
        co_return co_await save_settings(state, std::move(settings), std::move(server));
    });

    // The picker lives on the first thread; its one answer comes back through the handoff, so
    // the task waits without holding a worker of the run time. Never fails: a picker that cannot
    // be shown answers as a cancel.
    d.add_async("pick_dir", [](Call& c) -> boost::asio::awaitable<json> {
        auto picked = Handoff<std::optional<fs::path>>::make();
        c.app().desktop().pick_folder(kPickDirTitle, [picked](std::optional<fs::path> folder) {
            picked->set_value(std::move(folder));
        });
        const std::optional<fs::path> folder = co_await picked->wait();
        if (!folder) co_return json();
        co_return path_to_utf8(client_folder_for(*folder));
    });
}

}  // namespace kv
