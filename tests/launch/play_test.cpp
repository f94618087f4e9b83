// The play command's steps against the in-process reference server, with the launch pipeline
// replaced by a recorder: token, server lookup, Java archive fallback, session probe, renewal,
// play slot, download endpoint, cancel and the one-shot "redownload".

#include "account/launcher_peer.hpp"
#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"
#include "account/session_tokens.hpp"
#include "app/dispatcher.hpp"
#include "config/config_file.hpp"
#include "directory/support.hpp"
#include "launch/play_commands.hpp"
#include "proto/support.hpp"
#include "shell/headless_app.hpp"
#include "support/eventually.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::json;
using testing::HasSubstr;

// The fixture's account starts with this same token, so the probe confirms it and no renewal
// happens unless a case swaps the account.
constexpr const char* kFresh = "fresh-token";  // what the launcher server holds for "demo"

// The lookup key lives in extra_members["key"], not in the name, which becomes key + " name"
// ("classic name" for "classic"); the Java folder and archive are parameters so the archive
// fallback cases can vary both.
kv::ServerProfile server_profile(const std::string& key, std::string java_path = "java/jre8",
                                 std::string java_archive = "") {
    kv::ServerProfile p;
    p.name = key + " name";
    p.java_path64 = std::move(java_path);
    p.java_archive64 = std::move(java_archive);
    p.extra_members["key"] = key;
    return p;
}

// The token is stored protected. With saved_login the login "demo"/"pw" matches the reference
// server's user, so a renewal can log in; without it a rejected token ends the play with
// "NEED_LOGIN".
kv::Account account(std::string name, std::string token, bool saved_login = true) {
    kv::Account a{std::move(name), kv::protect_secret(token), std::nullopt, std::nullopt};
    if (saved_login) {
        a.login = kv::protect_secret("demo");
        a.password = kv::protect_secret("pw");
    }
    return a;
}

// Stands in for the launch pipeline: records what the play hands over, can hold the play inside
// the launch until released, and can fail.
struct Recorder {
    // Guards launches, which recorded_launch fills on the app's thread while the test reads it.
    std::mutex mutex;
    std::vector<kv::LaunchInputs> launches;
    // While true, recorded_launch loops in 5 ms sleeps, so the test can act while the play sits
    // inside the launch.
    std::atomic<bool> hold{false};
    // True only for the time recorded_launch spends in its hold loop; tests wait on it before
    // acting.
    std::atomic<bool> inside{false};
    // When set, the launch throws kv::Error("старт") with this text as context, which the play
    // reports as "<context>: старт".
    std::optional<std::string> failure;

    // Returns a copy taken under the mutex, so callers never read the vector while the launch
    // thread appends.
    std::vector<kv::LaunchInputs> seen() {
        std::lock_guard lock(mutex);
        return launches;
    }
};

// The inputs are recorded before the hold and the failure, so a held or failing launch still
// counts as one launch.
boost::asio::awaitable<void> recorded_launch(Recorder& recorder, kv::LaunchInputs in) {
    {
        std::lock_guard lock(recorder.mutex);
        recorder.launches.push_back(in);
    }
    recorder.inside = true;
    while (recorder.hold) co_await kv::sleep_for(5ms);
    recorder.inside = false;
    if (recorder.failure) throw kv::Error("старт").context(*recorder.failure);
}

// Member order matters: folders comes first because the reference server is created under its
// root, and app is built only in SetUp, after the play commands are registered.
class PlayTest : public ::testing::Test {
protected:
    kv::test::ScopedKeyFolder folders;
    // Each entry gives the login, the password, the name the server answers with and the token it
    // holds, as the renewal cases below show.
    std::unique_ptr<kv::devserver::DevServer> server =
        kv::test::launcher_peer(folders.root() / "peer", {{"demo", "pw", "demo", kFresh}});
    kv::AppState st{kv::default_config(), false};
    Recorder recorder;
    kv::Dispatcher dispatcher;
    std::unique_ptr<kv::HeadlessApp> app;

    // The session map is process-wide, so a token remembered by an earlier test is forgotten
    // first; otherwise it could supply the token.
    void SetUp() override {
        kv::session_tokens().forget("demo");
        {
            // The lock is held for the whole block. The config points at the reference server with
            // a single preset and is saved, so the config file matches the live record from the
            // start.
            auto config = st.config.lock();
            config->host = "127.0.0.1";
            config->port = server->port();
            config->presets = {{"local", server->endpoint().address()}};
            config->accounts = {account("demo", kFresh)};
            config->current = "demo";
            kv::save_config(*config);
        }
        st.server_cache.replace({server_profile("classic")});
        // Registration needs options(), which captures this fixture's recorder; the app's command
        // hook forwards every invocation to this dispatcher.
        kv::register_play_commands(dispatcher, st, options());
        kv::ShellSetup setup;
        setup.context.command_windows = {"main"};
        setup.commands = [this](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
        app = std::make_unique<kv::HeadlessApp>(std::move(setup));
    }
    // The app goes first, then the process-wide session entry, so the next test starts with no
    // remembered token.
    void TearDown() override {
        app.reset();
        kv::session_tokens().forget("demo");
    }

    // The 2 s session timeouts keep the refused-connection probe short. For the endpoint tests, a
    // 1000-byte archive fetched within the 1 s floor counts as 1000 B over 1.0 s, which is 1000
    // bps on both presets: a tie.
    kv::PlayOptions options() {
        kv::PlayOptions o;
        o.run_launch = [this](kv::AppHandle&, kv::LaunchInputs in) { return recorded_launch(recorder, std::move(in)); };
        o.session_timeouts.connect = 2s;
        o.session_timeouts.reply = 2s;
        o.speed.time_floor_seconds = 1.0;  // both presets count the same bytes within the floor: a tie
        o.speed.window = 2s;
        o.speed.attempt = 5s;
        return o;
    }

    // Returns the future unwaited, so a test can cancel or probe the slot while the play is still
    // running.
    std::future<kv::CommandAnswer> start_play(const std::string& key) {
        return app->invoke("main", "play", json{{"server", key}});
    }
    // The play's answer: "" for null, else the error text.
    std::string play(const std::string& key) {
        auto answer = start_play(key);
        if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
        const auto a = answer.get();
        if (a.ok) return a.value.is_null() ? "" : "not null: " + a.value.dump();
        return a.value.get<std::string>();
    }

    // sync makes the app record events already emitted on its thread. The list covers the whole
    // test, so callers compare sizes before and after.
    std::vector<json> launch_events() {
        app->sync();
        std::vector<json> payloads;
        for (const auto& e : app->events())
            if (e.name == "launch") payloads.push_back(e.payload);
        return payloads;
    }

    // The progress payload the play emits during its download stage: progress 0 for server
    // "classic", with the given text.
    static json play_event(const std::string& text) {
        return json{{"inf", ""}, {"p", 0}, {"srv", "classic"}, {"st", "dl"}, {"txt", text}};
    }

    // The slot holds the running play's control record; empty means no play is registered.
    bool slot_empty() { return !st.play_slot.copy(); }
};

TEST_F(PlayTest, NoAccountOrUnknownServerEndsBeforeAnythingIsAsked) {
    st.server_cache.replace({server_profile("classic"), server_profile("other")});
    // The key is stored as a JSON number, and only text keys match, so play("5") finds nothing.
    st.server_cache.with_lock([&](auto& value) { value.at(1).extra_members["key"] = 5; });  // not a text: never matches
    EXPECT_EQ(play("missing"), "Сервер не найден, обнови список");
    EXPECT_EQ(play("5"), "Сервер не найден, обнови список");
    // The lookup is case-sensitive: "Classic" does not find "classic".
    EXPECT_EQ(play("Classic"), "Сервер не найден, обнови список");
    st.config.with_lock([&](auto& value) { value.current.reset(); });
    // With no current account the play stops before any request.
    EXPECT_EQ(play("classic"), "NEED_LOGIN");
    EXPECT_EQ(app->invoke("main", "play", json::object()).get(),
              kv::CommandAnswer::failure("invalid args `server` for command `play`: missing required key server"));
    // None of the early endings reached the launch, the server or the play slot.
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(server->requests(), 0u);
    EXPECT_TRUE(slot_empty());
}

TEST_F(PlayTest, TheLaunchGetsTheCopiesTheTokenAndTheActiveEndpoint) {
    EXPECT_EQ(play("classic"), "");
    const auto launches = recorder.seen();
    ASSERT_EQ(launches.size(), 1u);
    const kv::LaunchInputs& in = launches[0];
    EXPECT_EQ(in.server_key, "classic");
    EXPECT_EQ(in.account, "demo");
    // The probe's yes keeps the configured token, so the launch gets kFresh without a renewal
    // request.
    EXPECT_EQ(in.token, kFresh);  // the server confirmed it: no renewal
    EXPECT_EQ(in.endpoint, server->endpoint());
    EXPECT_EQ(in.config, st.config.copy());
    EXPECT_EQ(in.profile.name, "classic name");
    ASSERT_TRUE(in.control);
    // No events: the token was confirmed and a single preset needs no speed measurement.
    EXPECT_TRUE(launch_events().empty());
    EXPECT_TRUE(slot_empty());
    // With no play running, cancel_play still answers success with null.
    EXPECT_EQ(app->invoke("main", "cancel_play").get(), kv::CommandAnswer::success(nullptr));  // no play: nothing
}

TEST_F(PlayTest, TokenFromTheFirstReadableAccountThenTheSessionMapElseARenewal) {
    const struct {
        std::vector<kv::Account> accounts;
        std::optional<std::string> remembered;
        std::string token;
        bool probed;
        bool renewed;
    } cases[] = {
        {{account("demo", kFresh), account("demo", "second")}, std::nullopt, kFresh, true, false},
        {{kv::Account{"demo", "written elsewhere", std::nullopt, std::nullopt}}, std::string(kFresh), kFresh, true,
         false},
        // No token at all: straight to the renewal, without a probe.
        {{kv::Account{"demo", "written elsewhere", kv::protect_secret("demo"), kv::protect_secret("pw")}},
         std::nullopt, kFresh, false, true},
        // A token the server does not know: the probe says no, the renewal brings the fresh one.
        {{account("demo", "stale")}, std::nullopt, kFresh, true, true},
    };
    // First case: two accounts named "demo", and the first readable token wins. Second: a token
    // that cannot be unprotected, so the remembered session is used. Third: nothing usable, so a
    // renewal runs with no probe. Fourth: the probe rejects "stale" and the renewal fetches
    // kFresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token + (c.renewed ? " renewed" : ""));
        // A renewal remembers its token, so each case clears the map before seeding its own.
        kv::session_tokens().forget("demo");
        if (c.remembered) kv::remember_session("demo", *c.remembered);
        st.config.with_lock([&](auto& value) { value.accounts = c.accounts; });
        const auto events_before = launch_events().size();
        const auto requests_before = server->requests();
        recorder.launches.clear();

        EXPECT_EQ(play("classic"), "");
        ASSERT_EQ(recorder.seen().size(), 1u);
        EXPECT_EQ(recorder.seen()[0].token, c.token);
        const auto events = launch_events();
        // A renewal emits exactly one progress event; a probe alone emits none.
        EXPECT_EQ(events.size() - events_before, c.renewed ? 1u : 0u);
        if (c.renewed) {
            EXPECT_EQ(events.back(), play_event("Обновление сессии…"));
        }
        // The probe and the renewal each make one request, so the third case makes 1 and the
        // fourth makes 2.
        EXPECT_EQ(server->requests() - requests_before, (c.probed ? 1u : 0u) + (c.renewed ? 1u : 0u));
    }
}

TEST_F(PlayTest, TheProbeCountsYesAndAFailedRequestAsValid) {
    // Without saved credentials an invalid session ends the play at once.
    st.config.with_lock([&](auto& value) { value.accounts = {account("demo", "old-token", /*saved_login=*/false)}; });
    const struct {
        std::optional<std::string> answer;  // none: the connection is refused
        bool valid;
    } cases[] = {
        {"YES", true}, {" yes\n", true}, {"NO", false}, {"", false}, {"YES please", false}, {std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("refused"));
        recorder.launches.clear();
        std::unique_ptr<kv::test::RawPeer> peer;
        // The raw peer answers whatever request arrives with the case's text, framed by
        // reply_bytes, and keeps the request for inspection.
        if (c.answer) peer = std::make_unique<kv::test::RawPeer>(kv::test::reply_bytes(0, c.answer->size(), *c.answer));
        st.config.with_lock([&](auto& value) { value.port = peer ? peer->port() : kv::test::closed_port(); });

        EXPECT_EQ(play("classic"), c.valid ? "" : "NEED_LOGIN");
        EXPECT_EQ(recorder.seen().size(), c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(recorder.seen()[0].token, "old-token");
        }
        if (peer) {
            // The request is "3|" followed by JSON; the serverId's tail varies, so only its start
            // and its end are matched.
            EXPECT_THAT(peer->request(), testing::StartsWith(R"(3|{"accessToken":"old-token","serverId":"kv-check-)"));
            EXPECT_THAT(peer->request(), testing::EndsWith(R"(","username":"demo"})"));
        }
    }
}

TEST_F(PlayTest, RenewalFailuresAndAnotherSpellingOfTheName) {
    // A port nothing listens on, used both for the unreachable renewal and inside the expected
    // error text.
    const std::uint16_t closed = kv::test::closed_port();
    const std::string unreachable = "127.0.0.1:" + std::to_string(closed);
    const struct {
        std::string name;            // the account name the server answers with
        std::string password = "pw";  // the server's password of "demo"
        bool refuse = false;         // the server answers the login with an error status
        bool reachable = true;
        std::string outcome;
    } cases[] = {
        {"demo", "pw", true, true, "NEED_LOGIN"},
        {"demo", "other", false, true, "NEED_LOGIN"},  // WRONG_PASSWORD: the message is not shown
        {"someone", "pw", false, true, "NEED_LOGIN"},
        {"demo", "pw", false, false, "не удалось подключиться к серверу лаунчера (" + unreachable + ")"},
        {"DEMO", "pw", false, true, ""},
    };
    // Each case gets a fresh server folder and its own token, "renewed-1" to "renewed-5", so a
    // leftover token from an earlier case cannot pass.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.outcome);
        ++n;
        auto peer = kv::test::launcher_peer(folders.root() / ("peer" + std::to_string(n)),
                                            {{"demo", c.password, c.name, "renewed-" + std::to_string(n)}});
        // The fault makes the server refuse the login request, so the renewal fails without a
        // password check.
        if (c.refuse) peer->set_faults({{.tag = 0u, .refuse = "закрыто"}});
        {
            auto config = st.config.lock();
            config->accounts = {account("demo", "stale")};
            // A server that cannot be reached cannot answer the probe either, which then counts
            // as valid: without a token the play goes straight to the renewal.
            if (!c.reachable) config->accounts[0].token = "unreadable";
            config->port = c.reachable ? peer->port() : closed;
        }
        recorder.launches.clear();
        const std::string outcome = play("classic");
        if (c.reachable) {
            EXPECT_EQ(outcome, c.outcome);
        } else {
            // The connection error names the address in parentheses and may carry more text after
            // it, so only its start is matched.
            EXPECT_THAT(outcome, testing::StartsWith(c.outcome));
            EXPECT_THAT(outcome, HasSubstr("подключ"));
        }
        EXPECT_EQ(recorder.seen().size(), c.outcome.empty() ? 1u : 0u);
        if (c.outcome.empty()) {
            // The token is kept under the name as the configuration spells it.
            EXPECT_EQ(recorder.seen()[0].token, "renewed-" + std::to_string(n));
            // The renewal answered "DEMO", yet the session map is keyed by the configured
            // spelling.
            EXPECT_EQ(kv::session_tokens().find("demo"), "renewed-" + std::to_string(n));
            EXPECT_FALSE(kv::session_tokens().find("DEMO"));
        }
        // Each ending, failed or not, releases the play slot.
        EXPECT_TRUE(slot_empty());
    }
    // No saved login at all.
    st.config.with_lock([&](auto& value) { value.accounts = {account("demo", "stale", false)}; });
    st.config.with_lock([&](auto& value) { value.port = server->port(); });
    // The stale token is rejected by the reachable server, and without a saved login nothing can
    // renew it.
    EXPECT_EQ(play("classic"), "NEED_LOGIN");
}

TEST_F(PlayTest, ARenewedTokenGoesIntoTheLiveRecordAndIntoTheFileAsItStandsNow) {
    st.config.with_lock([&](auto& value) { value.accounts = {account("demo", "stale")}; });
    // Another launcher saved an account of its own after this one loaded the file.
    kv::Config elsewhere = kv::load_config();
    elsewhere.accounts.push_back(account("second", "theirs", false));
    kv::save_config(elsewhere);

    EXPECT_EQ(play("classic"), "");
    // Gives "?" for a token that cannot be unprotected and "none" for an absent account.
    const auto token_of = [](const kv::Config& c, std::string_view name) {
        for (const auto& a : c.accounts)
            if (a.name == name) return kv::unprotect_secret(a.token).value_or("?");
        return std::string("none");
    };
    const kv::Config live = st.config.copy();
    EXPECT_EQ(token_of(live, "demo"), kFresh);
    // The renewal writes the token into the live record and into the file as re-read from disk, so
    // the other launcher's "second" survives only in the file.
    EXPECT_EQ(token_of(live, "second"), "none");
    const kv::Config file = kv::read_config_file(folders.config_file());
    EXPECT_EQ(token_of(file, "demo"), kFresh);
    EXPECT_EQ(token_of(file, "second"), "theirs");
}

TEST_F(PlayTest, OnePlayAtATimeAndASecondPressLeavesTheFirstAlone) {
    recorder.hold = true;
    auto first = start_play("classic");
    // Waits until the first play is held inside the launch, so the slot is certainly taken.
    ASSERT_TRUE(kv::test::eventually([&] { return recorder.inside.load(); }));
    const auto control = st.play_slot.copy();
    ASSERT_TRUE(control);

    // The second press gets an error and leaves the first play's control in the slot unchanged.
    EXPECT_EQ(play("classic"), "Уже идёт загрузка");
    EXPECT_EQ(st.play_slot.copy(), control);
    // Inside the launch a cancel is the pipeline's to notice; the slot's record carries it.
    EXPECT_EQ(app->invoke("main", "cancel_play").get(), kv::CommandAnswer::success(nullptr));
    // The cancel only sets the flag; the recorder ignores it, so the first play still ends in
    // success once released.
    EXPECT_TRUE(control->cancelled);

    recorder.hold = false;
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), kv::CommandAnswer::success(nullptr));
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(recorder.seen().size(), 1u);
    EXPECT_EQ(play("classic"), "");  // the next play goes through every step again
    EXPECT_EQ(recorder.seen().size(), 2u);
}

TEST_F(PlayTest, RedownloadIsSwitchedOffOnlyBySuccess) {
    {
        auto config = st.config.lock();
        // Saved so the file also starts with redownload on, which the failure case checks.
        config->settings.redownload = true;
        kv::save_config(*config);
    }
    recorder.failure = "загрузка клиента";
    // The failure's text is the context followed by the message.
    EXPECT_EQ(play("classic"), "загрузка клиента: старт");
    EXPECT_TRUE(st.config.copy().settings.redownload);
    EXPECT_TRUE(kv::read_config_file(folders.config_file()).settings.redownload);
    EXPECT_TRUE(slot_empty());

    recorder.failure.reset();
    // Saved meanwhile by someone else: stays.
    kv::Config elsewhere = kv::load_config();
    elsewhere.settings.ram = 3000;
    kv::save_config(elsewhere);
    EXPECT_EQ(play("classic"), "");
    // The launch saw redownload still on; it is switched off only after the launch succeeds.
    EXPECT_TRUE(recorder.seen().back().config.settings.redownload);
    EXPECT_FALSE(st.config.copy().settings.redownload);
    const kv::Config file = kv::read_config_file(folders.config_file());
    EXPECT_FALSE(file.settings.redownload);
    // The switch-off is written into the file as it stands now, so the other save's ram of 3000
    // survives.
    EXPECT_EQ(file.settings.ram, 3000u);
}

TEST_F(PlayTest, AJavaFolderWithoutArchiveBorrowsAnotherServersOrTheCachesArchive) {
    // classic's folder "/java/jre8/" names the same folder as "java/jre8", and its blank archive "
    // " counts as none; b has no archive to lend, so c's "shared.zip" is borrowed; d keeps its
    // own.
    st.server_cache.replace({server_profile("classic", "/java/jre8/", " "), server_profile("b", "java/jre8", ""),
                               server_profile("c", "java/jre8", "shared.zip"), server_profile("d", "x", "own.zip")});
    const auto cached = st.server_cache.copy();
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().profile.java_archive64, "shared.zip");
    EXPECT_EQ(play("d"), "");
    EXPECT_EQ(recorder.seen().back().profile.java_archive64, "own.zip");
    // The filled-in archive exists only in the copy handed to the launch.
    EXPECT_EQ(st.server_cache.copy(), cached);  // the list itself is never changed

    // With c's archive blank, no server has one to lend, and the archive is derived from the
    // folder: "/java/jre8/" becomes "java_jre8" under "archive-cache/".
    st.server_cache.with_lock([&](auto& value) { value.at(2).java_archive64 = "\t"; });
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().profile.java_archive64, "archive-cache/java_jre8.zip");
    st.server_cache.with_lock([&](auto& value) { value.at(0).java_path64 = "  "; });  // no folder: nothing to fill in
    EXPECT_EQ(play("classic"), "");
    // A blank Java folder gives nothing to match or derive, so the blank archive reaches the
    // launch as it was.
    EXPECT_EQ(recorder.seen().back().profile.java_archive64, " ");
}

class PlayEndpointTest : public PlayTest {
protected:
    // Holds the 1000-byte archive that both file servers serve and the speed test fetches.
    kv::test::TempFolder files;
    std::unique_ptr<kv::devserver::DevServer> second;

    void SetUp() override {
        PlayTest::SetUp();
        // 1000 bytes, so within the 1 s floor each preset measures 1000 bps.
        files.write("java/jre8.zip", std::string(1000, 'j'));
        second = std::make_unique<kv::devserver::DevServer>(kv::devserver::Options{.root = files.path()});
        // The profile's archive is the file the speed test downloads from each preset.
        st.server_cache.replace({server_profile("classic", "java/jre8", "java/jre8.zip")});
        auto config = st.config.lock();
        // The same files on both presets; the active endpoint answers the probe.
        config->presets = {{"first", "127.0.0.1:" + std::to_string(second->port())},
                           {"second", "127.0.0.1:" + std::to_string(server_copy()->port())}};
    }

    // A second server with the same file for the second preset.
    kv::devserver::DevServer* server_copy() {
        // Created on first use, so SetUp can reach it before anything else has touched it.
        if (!third) third = std::make_unique<kv::devserver::DevServer>(kv::devserver::Options{.root = files.path()});
        return third.get();
    }
    std::unique_ptr<kv::devserver::DevServer> third;

    // Seeds the speed cache with a measurement dated age ago, to test reuse and expiry without
    // waiting.
    void measured(std::chrono::seconds age, std::vector<kv::PresetSpeed> speeds) {
        st.speed_cache.replace(kv::SpeedMeasurement{std::chrono::steady_clock::now() - age, std::move(speeds)});
    }
};

TEST_F(PlayEndpointTest, TheFastestPresetWithAMeasurementReusedForTenMinutes) {
    const auto first = kv::LauncherEndpoint{"127.0.0.1", second->port()};
    const auto other = kv::LauncherEndpoint{"127.0.0.1", server_copy()->port()};

    // Not "auto", or a single preset: the active endpoint, no measurement.
    st.config.with_lock([&](auto& value) { value.server = first.address(); });
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().endpoint, server->endpoint());
    st.config.with_lock([&](auto& value) { value.server = "auto"; });
    const auto presets = st.config.copy().presets;
    // With one preset left there is nothing to choose between; the list is restored afterwards.
    st.config.with_lock([&](auto& value) { value.presets.resize(1); });
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().endpoint, server->endpoint());
    st.config.with_lock([&](auto& value) { value.presets = presets; });
    EXPECT_TRUE(launch_events().empty());
    EXPECT_EQ(second->requests() + third->requests(), 0u);

    // A measurement younger than 600 s is used as it is.
    measured(599s, {{first.address(), 9.0}, {other.address(), 3.0}});
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().endpoint, first);
    EXPECT_TRUE(launch_events().empty());
    EXPECT_EQ(second->requests() + third->requests(), 0u);

    // At 600 s it is measured anew: both count the same bytes within the floor, and the later
    // preset wins the tie.
    measured(600s, {{first.address(), 9.0}, {other.address(), 3.0}});
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().endpoint, other);
    EXPECT_EQ(launch_events(), std::vector<json>{play_event("Выбор самого быстрого сервера…")});
    EXPECT_EQ(second->requests(), 1u);
    EXPECT_EQ(third->requests(), 1u);
    const auto cached = st.speed_cache.copy();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->speeds.size(), 2u);
    // 1000 bytes over the 1.0 s floor.
    EXPECT_EQ(cached->speeds[0].bps, 1000.0);
    EXPECT_EQ(cached->speeds[1].bps, 1000.0);

    // Nothing measured: the active endpoint.
    measured(0s, {{first.address(), std::nullopt}, {other.address(), std::nullopt}});
    EXPECT_EQ(play("classic"), "");
    EXPECT_EQ(recorder.seen().back().endpoint, server->endpoint());
}

TEST_F(PlayEndpointTest, ACancelDuringTheSpeedTestEndsThePlay) {
    // The archive request on the first preset hangs for 20 s, holding the play inside the speed
    // test.
    second->set_faults({{.path = std::string("java/jre8.zip"), .delay = 20s}});
    auto answer = start_play("classic");
    ASSERT_TRUE(kv::test::eventually([&] { return second->requests() == 1; }));
    EXPECT_EQ(launch_events(), std::vector<json>{play_event("Выбор самого быстрого сервера…")});
    EXPECT_EQ(app->invoke("main", "cancel_play").get(), kv::CommandAnswer::success(nullptr));
    // 3 s is far below the 20 s delay, so the play must end on the cancel rather than on the
    // download.
    ASSERT_EQ(answer.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(answer.get(), kv::CommandAnswer::failure("CANCELLED"));
    EXPECT_TRUE(slot_empty());
    // The launch was never reached.
    EXPECT_TRUE(recorder.seen().empty());
}

}  // namespace
