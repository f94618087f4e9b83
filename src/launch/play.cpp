/*
 * Turns one play request into a launch. play works on a copy of the configuration: it finds the
 * token and the cached server profile, probes the session, and renews it through the saved login
 * when the probe says no. It then claims the single play slot, picks a download endpoint and hands
 * everything to the launch pipeline. The slot is claimed only after the session work, so a failed
 * login never holds it, and SlotRelease empties it however the play ends. cancel_play only sets a
 * flag on the control held in the slot, the same control that play passes to cancellable.
 */
#include "launch/play.hpp"

#include "account/auth_request.hpp"
#include "account/protect.hpp"
#include "account/saved_accounts.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "directory/speed_test.hpp"
#include "gamelog/trace.hpp"
#include "proto/exchange.hpp"
#include "update/update_steps.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

Error need_login() { return Error(std::string(kNeedLogin)); }

// Text counts as blank when nothing is left after trim_unicode, so a value of only white space is
// treated like an empty one.
bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// The play's own progress: "launch" without a file, at 0, for the steps before the downloads.
void emit_play_progress(AppHandle& app, std::string_view server, std::string_view text) {
    // Emitting is best effort: any std::exception from it is swallowed, so progress the page
    // cannot receive never stops the play.
    try {
        app.emit("launch", json{{"inf", ""}, {"p", 0}, {"srv", server}, {"st", "dl"}, {"txt", text}});
    } catch (const std::exception&) {
    }
}

// The key that orders doubles totally: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // Non-negative bit patterns already sort as signed integers. For negative ones, a larger
    // magnitude gives a larger integer, so flipping every bit but the sign reverses them. -1.0
    // (0xBFF0…0) becomes 0xC00F…F and -2.0 (0xC000…0) becomes 0xBFFF…F, which is now the smaller
    // signed value.
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

// The saved account's token comes first, once unprotected. When the account is missing or
// unprotect_secret gives nothing, the session map is tried. An empty result means no token, which
// session_valid treats as an invalid session.
std::string current_token(const Config& copy, const std::string& current) {
    auto account = std::find_if(copy.accounts.begin(), copy.accounts.end(),
                                [&](const Account& a) { return a.name == current; });
    if (account != copy.accounts.end())
        if (auto token = unprotect_secret(account->token)) return *token;
    if (auto token = session_tokens().find(current)) return *token;
    return {};
}

// The copy of the cached profile with this key, its Java archive filled in from another server of
// the same runtime or from the archive cache when it names none.
std::optional<ServerProfile> cached_profile(AppState& st, const std::string& server) {
    std::optional<ServerProfile> profile;
    {
        // The cache lock is held only for the search and the copy. It is dropped before
        // update_folder_name and taken again for the shared-archive lookup, which is why the
        // profile is copied rather than pointed to.
        auto cache = st.server_cache.lock();
        auto it = std::find_if(cache->begin(), cache->end(), [&](const ServerProfile& p) {
            auto key = p.extra_members.find("key");
            return key != p.extra_members.end() && key->second.is_string() &&
                   key->second.get_ref<const std::string&>() == server;
        });
        if (it == cache->end()) return std::nullopt;
        profile = *it;
    }
    // An archive is filled in only when it is blank and a Java path is given. With a blank path
    // the profile stays as it is, and run_update_block later fails on the empty Java folder.
    if (blank(profile->java_archive64) && !blank(profile->java_path64)) {
        const std::string folder = update_folder_name(profile->java_path64);
        auto cache = st.server_cache.lock();
        std::optional<std::string> shared;
        if (const ServerProfile* other = find_shared_java_archive(*cache, folder)) shared = other->java_archive64;
        // The shared archive is used when another profile of the same Java folder names one;
        // otherwise the folder's path in the archive cache is used.
        profile->java_archive64 = archive_cache_path(shared, folder);
    }
    return profile;
}

// A failed probe counts as a valid session: a launcher server that cannot answer it must not
// keep the user from playing with the token at hand.
boost::asio::awaitable<bool> session_valid(LauncherEndpoint endpoint, std::string token, std::string account,
                                           proto::Timeouts timeouts) {
    // With no token, nothing is sent and the play goes straight to renewal.
    if (token.empty()) co_return false;
    try {
        const std::string answer = co_await proto::tagged_request(
            std::move(endpoint), proto::RequestTag::join,
            join_request_text(token, account, std::chrono::system_clock::now()), timeouts);
        co_return session_confirmed(answer);
    } catch (const std::exception&) {
        co_return true;
    }
}

// A new token through the saved login and password; recorded in the live configuration, its
// file and the session map.
boost::asio::awaitable<std::string> renew_session(AppHandle& app, AppState& st, const Config& copy,
                                                  const std::string& current, const std::string& server,
                                                  LauncherEndpoint endpoint, proto::Timeouts timeouts) {
    auto credentials = saved_credentials(copy.accounts, current);
    // Without saved credentials, NEED_LOGIN is thrown before any request.
    if (!credentials) throw need_login();
    emit_play_progress(app, server, "Обновление сессии…");

    SignedIn signed_in;
    std::optional<Error> failure;
    try {
        signed_in = co_await auth_request(std::move(endpoint), std::move(credentials->login),
                                          std::move(credentials->password), timeouts);
    } catch (const Error& e) {
        failure = e;
    } catch (const std::exception& e) {
        // Any other exception is wrapped with its error_text, so the checks below only ever see an
        // Error.
        failure = Error(error_text(e));
    }
    if (failure) {
        // A refusal by the server means the saved login no longer works; only a server that
        // cannot be reached is worth telling the user about as it is.
        if (failure->is_server_refusal()) throw need_login();
        // A failure is taken as an unreachable server when its display text contains this
        // substring; every other failure ends as NEED_LOGIN.
        if (failure->display().find("подключ") != std::string::npos) throw Error(failure->display());
        throw need_login();
    }
    // The server may sign in a different account than the current one, compared in ASCII letter
    // case. Its token is then never stored, and the play asks for a login.
    if (!ascii_iequals(signed_in.name, current)) throw need_login();

    {
        // The live configuration stays locked while the file is updated and the session map is
        // told, so the three records change in that order under one lock.
        auto config = st.config.lock();
        set_account_token(config->accounts, current, signed_in.token);
        // The file may hold more than the live record knew of (another launcher, kvctl): only this
        // change goes into it.
        try {
            // A failed file write is ignored: the live configuration and the session map still
            // carry the new token for this run.
            update_config_file([&](Config& file) { set_account_token(file.accounts, current, signed_in.token); });
        } catch (const std::exception&) {
        }
        remember_session(current, signed_in.token);
    }
    co_return std::move(signed_in.token);
}

// Measures only when the configuration says "auto" and holds at least two presets; otherwise the
// active server is used. A cached measurement is reused while its whole-second age is under
// kSpeedReuse: 599.9 s truncates to 599 and is reused, while 600.2 s truncates to 600 and is
// measured anew.
boost::asio::awaitable<LauncherEndpoint> download_endpoint(AppHandle& app, AppState& st, std::string server,
                                                           SpeedLimits limits) {
    bool automatic = false;
    std::size_t presets = 0;
    {
        auto config = st.config.lock();
        automatic = config->server == "auto";
        presets = config->presets.size();
    }
    if (!automatic || presets < 2) co_return active_server(st);

    std::optional<std::vector<PresetSpeed>> speeds;
    {
        auto cache = st.speed_cache.lock();
        if (*cache && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - (*cache)->taken) < kSpeedReuse)
            speeds = (*cache)->speeds;
    }
    if (!speeds) {
        emit_play_progress(app, server, "Выбор самого быстрого сервера…");
        speeds = co_await speed_test(st, limits);
    }
    // The active server is the fallback when no preset has a speed or the fastest address does not
    // parse.
    if (auto fastest = fastest_preset(*speeds)) co_return *fastest;
    co_return active_server(st);
}

// Empties the play slot when the play ends, however it ends. Once emptied, the slot may hold the
// next play, which is never touched.
class SlotRelease {
public:
    SlotRelease(AppState& st, std::shared_ptr<PlayControl> control) : st_(st), control_(std::move(control)) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { release(); }

    // release can be called more than once: control_ is dropped after the first call, so the
    // destructor does nothing after an explicit release.
    void release() {
        if (!control_) return;
        auto slot = st_.play_slot.lock();
        if (*slot == control_) slot->reset();
        control_.reset();
    }

private:
    AppState& st_;
    std::shared_ptr<PlayControl> control_;
};

}  // namespace

const ServerProfile* find_shared_java_archive(const std::vector<ServerProfile>& profiles, std::string_view folder) {
    for (const auto& p : profiles)
        if (update_folder_name(p.java_path64) == folder && !blank(p.java_archive64)) return &p;
    return nullptr;
}

std::string archive_cache_path(const std::optional<std::string>& archive, std::string_view folder) {
    if (archive) return *archive;
    std::string name(folder);
    // For example, the folder "java/17" gives "archive-cache/java_17.zip".
    std::replace(name.begin(), name.end(), '/', '_');
    return "archive-cache/" + name + ".zip";
}

std::string join_request_text(std::string_view token, std::string_view account,
                              std::chrono::system_clock::time_point now) {
    // A time before the epoch gives a negative count, which is clamped to 0. At 1500 ms past the
    // epoch the server id is "kv-check-1500".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const json request{{"accessToken", token},
                       {"serverId", "kv-check-" + std::to_string(ms < 0 ? 0 : ms)},
                       {"username", account}};
    return request.dump();
}

bool session_confirmed(std::string_view answer) { return ascii_iequals(trim_unicode(answer), "YES"); }

std::optional<LauncherEndpoint> fastest_preset(const std::vector<PresetSpeed>& speeds) {
    const PresetSpeed* best = nullptr;
    for (const auto& speed : speeds)
        if (speed.bps && (!best || total_order_key(*speed.bps) >= total_order_key(*best->bps))) best = &speed;
    if (!best) return std::nullopt;
    return split_host_port(best->addr);
}

boost::asio::awaitable<void> play(AppHandle& app, AppState& st, std::string server, PlayOptions options) {
    // The whole play works on this snapshot: later changes to the live configuration do not reach
    // it.
    const Config copy = st.config.copy();
    if (!copy.current) throw need_login();
    const std::string current = *copy.current;

    std::string token = current_token(copy, current);

    std::optional<ServerProfile> profile = cached_profile(st, server);
    if (!profile) throw Error("Сервер не найден, обнови список");

    // The session is probed and renewed against the active server, not against the download
    // endpoint chosen later.
    const LauncherEndpoint session_endpoint = active_server(st);
    if (!co_await session_valid(session_endpoint, token, current, options.session_timeouts))
        token = co_await renew_session(app, st, copy, current, server, session_endpoint, options.session_timeouts);

    // The check and the set happen under one lock, so of two plays that both pass the session
    // steps, only one gets the slot and the other fails here.
    auto control = std::make_shared<PlayControl>();
    {
        auto slot = st.play_slot.lock();
        if (*slot) throw Error("Уже идёт загрузка");
        *slot = control;
    }
    // From here on, any throw, including a cancel, empties the slot when the frame unwinds.
    SlotRelease slot_release(st, control);

    LauncherEndpoint endpoint = co_await cancellable(*control, download_endpoint(app, st, server, options.speed),
                                                     options.cancel_poll);

    // The token may be the renewed one. The profile is moved out, so it must not be used after
    // this line.
    LaunchInputs inputs{server, current, token, std::move(endpoint), copy, std::move(*profile), control};
    if (options.run_launch)
        co_await options.run_launch(app, std::move(inputs));
    else
        co_await run_launch(app, std::move(inputs), options.launch);

    // The slot is emptied as soon as the launch returns, before the configuration is written.
    // run_launch returns once the game window is up, so a new play can start while the game runs.
    slot_release.release();
    // The one-shot redownload is cleared only after a launch that returned normally; a failed
    // launch keeps it set for the next play. A failed file write is ignored.
    if (copy.settings.redownload) {
        auto config = st.config.lock();
        config->settings.redownload = false;
        try {
            update_config_file([](Config& file) { file.settings.redownload = false; });
        } catch (const std::exception&) {
        }
    }
    trace("play: готово");
}

// Without a running play the slot is empty and nothing happens. The flag is set under the slot
// lock, so it always reaches the play that holds the slot.
void cancel_play(AppState& st) {
    auto slot = st.play_slot.lock();
    if (*slot) (*slot)->cancelled = true;
}

}  // namespace kv
