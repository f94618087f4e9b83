// The launcher page from navigation to its 20 cards drawn, in headless Chromium and in the
// launcher's own WebKitGTK window, in one run (goal: WebKitGTK within 1.3 of Chromium).
//
//   bench_page_boot [CYCLES=3] [PAGES=5] [CALLS=1000]      (starts its own Xvfb when DISPLAY is unset)
//
// Each cycle measures PAGES fresh pages of each kind below, one kind after the other, so that a
// machine whose load changes treats them alike; the figures pool all cycles.
//
// A. Chromium: tests/ui/perf.mjs (its launcher part) run by Node: fresh pages of the browser
//    tests' harness, whose fake page API answers at once inside the page (a quick boot, one
//    account, 20 servers, each with one of the five card pictures as a WebP data address).
// B. WebKitGTK, the same page API: the GTK shell with the compiled-in pages makes the window
//    "main" as the program does (1100 x 680, index.html), and the same fake with the same answers
//    (`perf.mjs launcher-answers`) stands in for the shell's page API. Only the engine differs:
//    this is the comparison the goal is about.
// C. WebKitGTK, the shell's own page API, the same answers given at once by the program on its
//    first thread: every answer now crosses from the program to the page as a task of its own,
//    and the engine draws the states in between (the skeleton cards) where A and B answer within
//    one task.
// D. WebKitGTK, the launcher's own command table against the reference launcher server on
//    loopback serving 20 servers with the same pictures (the list request; the pictures
//    re-encoded as the launcher's card JPEGs and cached on the first window).
//
// E. Round trips through the real window after D's boot: CALLS calls of the synchronous command
//    `is_from_starter` from the page through the shell's page API to the launcher's command table,
//    one after another; then CALLS / 10 calls answered with the 20 pictures (about 400 KB of data
//    addresses, the largest answer of the boot).
//
// For C and D the program logs when each command of the boot reaches it and when it answers, on
// the page's clock (its navigation's start as 0): where the boot's time goes between the calls.
// For E the program's log times each round trip (the page's clock counts whole milliseconds).
//
// Each figure is the page's own clock (performance.now(), from its navigation's start) when the
// 20th card is in the document, and when the first frame with them has been laid out and painted,
// read by perf.mjs's own observer, a script that runs before the page's. Beside them, for
// WebKitGTK: from the window's creation (the engine's start of a page included) to the cards in
// the document, and to every card showing its own picture. Outside
// addresses (web font, player heads) are held (Chromium) or refused (WebKitGTK) in all of them.

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "devserver/devserver.hpp"
#include "shell/asset_table.hpp"
#include "shell/page_probe.hpp"
#include "shell/xvfb.hpp"
#include "support/child_process.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;
const fs::path kSource = KV_SOURCE_DIR;
const fs::path kPerf = kSource / "tests/ui/perf.mjs";

std::string run_node(const std::vector<std::string>& args) {
    std::vector<std::string> full{"node"};
    full.insert(full.end(), args.begin(), args.end());
    test::Child child = test::spawn_with_stdout_pipe("/usr/bin/env", full);
    const std::string out = test::read_to_end(child.out);
    if (test::wait_exit_code(child.pid, "node") != 0) throw std::runtime_error("node " + args.front() + " failed");
    return out;
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When each command reached the program and when it was answered (wall clock, ms). Any thread.
class CallLog {
public:
    struct Call {
        std::string command;
        double arrived = 0, answered = 0, handed = 0;  // handed: the shell has taken the answer
    };
    // Logs the invocation and makes its answer logged too.
    void record(Invocation& inv) {
        std::lock_guard lock(m_);
        const std::size_t i = calls_.size();
        calls_.push_back({inv.command, epoch_ms(), 0});
        inv.responder = Responder([this, i, page = inv.responder](CommandAnswer a) {
            {
                std::lock_guard lock(m_);
                calls_[i].answered = epoch_ms();
            }
            page.answer(std::move(a));
            std::lock_guard lock(m_);
            calls_[i].handed = epoch_ms();
        });
    }
    std::vector<Call> take() {
        std::lock_guard lock(m_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex m_;
    std::vector<Call> calls_;
};

struct Figures {
    std::vector<double> cards, drawn, from_window, pictures;
    // Per command of the boot, on the page's clock: reaching the program, and its answer leaving it.
    std::map<std::string, std::vector<double>> arrived, answered;
    std::vector<std::string> order;  // the commands in the order of their first call
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Chromium's pages of one cycle, as perf.mjs prints them.
void measure_chromium(Figures& f, int pages) {
    const std::string out = run_node({kPerf.string(), "launcher", std::to_string(pages)});
    const auto values = [&](const char* line, std::vector<double>& into) {
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(std::string(line) + ": ([0-9 ]+) ms")))
            throw std::runtime_error("perf.mjs said: " + out);
        std::istringstream in(m[1].str());
        for (double v; in >> v;) into.push_back(v);
    };
    values("each page, cards in the document", f.cards);
    values("each page, first frame with them", f.drawn);
}

// Fresh windows, one after another, each measured and then destroyed.
void measure_webkit(GtkApp& app, Figures& f, int pages, CallLog& log) {
    for (int k = 0; k < pages; ++k) {
        log.take();
        const double made = epoch_ms();
        build_window(app, "main", "index.html", kMainWidth, kMainHeight);
        test::wait_for(app, "main", "window.__drawnAt");
        test::wait_for(app, "main", "window.__picturesAt");
        const json r = test::page_eval(app, "main",
                                       "return {cards: window.__cardsAt, drawn: window.__drawnAt, "
                                       "origin: performance.timeOrigin, pictures: window.__picturesAt}");
        const double origin = r.at("origin").get<double>(), cards = r.at("cards").get<double>();
        f.cards.push_back(cards);
        f.drawn.push_back(r.at("drawn").get<double>());
        f.from_window.push_back(origin + cards - made);
        f.pictures.push_back(origin + r.at("pictures").get<double>() - made);
        for (const CallLog::Call& c : log.take()) {
            if (!f.arrived.contains(c.command)) f.order.push_back(c.command);
            f.arrived[c.command].push_back(c.arrived - origin);
            if (c.answered) f.answered[c.command].push_back(c.answered - origin);
        }
        app.destroy("main");
    }
}

void report(const char* what, const Figures& f) {
    std::printf("%s\n  navigation to 20 cards in the document: median %.0f ms, worst %.0f ms (%zu pages)\n", what,
                median(f.cards), worst(f.cards), f.cards.size());
    std::printf("  to the first frame with them laid out and painted: median %.0f ms, worst %.0f ms\n", median(f.drawn),
                worst(f.drawn));
    if (!f.from_window.empty())
        std::printf("  from the window's creation: to the cards, median %.0f ms; to every card's own picture, median %.0f ms\n",
                    median(f.from_window), median(f.pictures));
    if (!f.order.empty()) {
        std::printf("  the calls on the page's clock (medians; the first call of each command per page):\n");
        for (const std::string& name : f.order)
            std::printf("    %-16s reaches the program %6.1f ms, answered %6.1f ms  (%zu calls)\n", name.c_str(),
                        median(f.arrived.at(name)), f.answered.contains(name) ? median(f.answered.at(name)) : 0.0,
                        f.arrived.at(name).size());
    }
}

// CALLS calls of one command from the page, one after another, timed by the program's log of
// them: the page's clock is too coarse (whole milliseconds) for one call. A round trip is the
// time from one call reaching the program to the next one reaching it: the program's own time
// with the answer's way to the page, the page's turn to its next call and that call's way back.
void round_trips(GtkApp& app, CallLog& log, const char* what, const std::string& command, const json& args,
                 int calls) {
    log.take();
    const json took = test::page_eval(app, "main", R"JS(
  const start = performance.now();
  for (let i = 0; i < )JS" + std::to_string(calls + 1) + R"JS(; i++)
    await window.kestrova.invoke()JS" + json(command).dump() + ", " + args.dump() + R"JS();
  return performance.now() - start;)JS");
    std::vector<CallLog::Call> logged = log.take();
    std::erase_if(logged, [&](const CallLog::Call& c) { return c.command != command; });
    if (!took.is_number() || logged.size() != static_cast<std::size_t>(calls) + 1)
        throw std::runtime_error("round trips: " + took.dump().substr(0, 200));
    std::vector<double> trip, own, handing, between;
    for (std::size_t i = 0; i + 1 < logged.size(); ++i) {
        trip.push_back(logged[i + 1].arrived - logged[i].arrived);
        own.push_back(logged[i].answered - logged[i].arrived);
        handing.push_back(logged[i].handed - logged[i].answered);
        between.push_back(logged[i + 1].arrived - logged[i].handed);
    }
    std::printf("%s (%d calls)\n  round trip: median %.3f ms, worst %.3f ms (the page's own clock: %.3f ms a call); "
                "of it the command's own time %.3f ms, the shell's sending of the answer %.3f ms, and from there to "
                "the next call %.3f ms (medians)\n",
                what, calls, median(trip), worst(trip), took.get<double>() / (calls + 1), median(own),
                median(handing), median(between));
}

// A launcher server's root with the 20 servers of the measurement and their pictures.
void write_twenty_servers(const test::TempFolder& root) {
    json servers = json::object();
    fs::create_directories(root / "files/images");
    for (int i = 0; i < 20; ++i) {
        const std::string picture = "pic" + std::to_string(i);
        fs::copy_file(kSource / "ui/assets" / ("shot" + std::to_string(i % 5) + ".webp"),
                      root / "files/images" / (picture + ".webp"), fs::copy_options::overwrite_existing);
        servers["srv" + std::to_string(i)] = {
            {"name", "Сервер " + std::to_string(i + 1)}, {"image", picture}, {"serverType", ""},
            {"version", "1.20.1"}, {"address", ""}, {"port", 0}, {"priority", i},
            {"mainClass", "net.minecraft.client.main.Main"}, {"javaPath64", "java/jre8"},
            {"online", 10 + i}, {"maxOnline", 100}, {"description", ""}};
    }
    root.write("servers.json", json{{"totalOnline", 0}, {"totalUsers", 0}, {"servers", servers}}.dump());
}

int bench(int cycles, int pages, int calls) {
    test::XvfbDisplay display;
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    test::TempFolder home;
    test::EnvGuard env;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", home / "config");
    env.set("XDG_DATA_HOME", home / "share");
    env.set("XDG_CACHE_HOME", home / "cache");
    fs::create_directories(home / "cache");  // the GL driver's shader cache, kept across windows as a user's is

    const json same = json::parse(run_node({kPerf.string(), "launcher-answers"}));
    const json& answers = same.at("answers");
    const std::string fake_api = same.at("pageApi").get<std::string>();
    const std::string observer = same.at("observer").get<std::string>();

    test::TempFolder root;
    write_twenty_servers(root);
    devserver::DevServer server({.root = root / "files", .servers_file = root / "servers.json"});
    env.set("KESTROVA_SERVER", ("127.0.0.1:" + std::to_string(server.port())).c_str());
    Config config = load_config();
    config.presets = {Preset{"Демо", config.server}};
    AppState state(std::move(config), /*from_starter=*/true);
    Dispatcher dispatcher;
    register_commands(dispatcher, state);

    std::atomic<bool> real_commands = false;
    CallLog log;
    ShellSetup setup;
    setup.context = app_context(ui_assets());
    setup.commands = [&](Invocation inv) {
        log.record(inv);
        if (real_commands) return dispatcher.dispatch(std::move(inv));
        const auto a = answers.find(inv.command);
        if (a == answers.end()) inv.responder.reject("no answer for " + inv.command);
        else if (a->contains("ok")) inv.responder.resolve(a->at("ok"));
        else inv.responder.reject(a->at("err").get<std::string>());
        return true;
    };
    // Each round destroys its window: the shell stays without one.
    setup.on_run_event = [](AppHandle&, const RunEvent& e) {
        return e.kind == RunEvent::Kind::exit_requested && !e.exit_code ? RunDecision::prevent_exit
                                                                          : RunDecision::proceed;
    };
    auto app = GtkApp::build(std::move(setup));
    int code = 0;
    std::thread t([&] {
        try {
            Figures chromium, fake, shell, real;
            // The scripts go into each new view from the first thread.
            const auto with_scripts = [&](std::string source, bool replace, Figures& f) {
                auto scripts = app->run_on_main([&] { return std::make_shared<test::ViewScripts>(source, replace); });
                measure_webkit(*app, f, pages, log);
                app->run_on_main([&] { scripts.reset(); });
            };
            for (int c = 0; c < cycles; ++c) {
                measure_chromium(chromium, pages);
                real_commands = false;
                with_scripts(fake_api + "\n" + observer, true, fake);
                with_scripts(observer, false, shell);
                real_commands = true;
                with_scripts(observer, false, real);
                std::fprintf(stderr, "cycle %d of %d done\n", c + 1, cycles);
            }
            report("A. headless Chromium (tests/ui/perf.mjs), its fake page API in the page:", chromium);
            std::printf("WebKitGTK %u.%u.%u%s, the window \"main\" of the GTK shell:\n", webkit_get_major_version(),
                        webkit_get_minor_version(), webkit_get_micro_version(),
                        std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") ? " (compositing mode off)" : "");
            report("B. the same fake page API with the same answers:", fake);
            report("C. the shell's page API, the same answers from the program at once:", shell);
            report("D. the launcher's commands against the reference server (20 servers):", real);
            {
                auto scripts = app->run_on_main([&] { return std::make_shared<test::ViewScripts>(observer); });
                build_window(*app, "main", "index.html", kMainWidth, kMainHeight);
                test::wait_for(*app, "main", "window.__picturesAt");
                round_trips(*app, log, "E. the synchronous command is_from_starter through the real window",
                            "is_from_starter", json::object(), calls);
                real_commands = false;
                json names = json::array();
                for (int i = 0; i < 20; ++i) names.push_back("pic" + std::to_string(i));
                round_trips(*app, log, "   server_images answered with the 20 pictures at once", "server_images",
                            json{{"names", names}}, std::max(1, calls / 10));
                app->destroy("main");
                app->run_on_main([&] { scripts.reset(); });
            }
            const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
                return median(a) / median(b);
            };
            std::printf("\nratio B / A of the medians (goal <= 1.3): cards in the document %.0f / %.0f = %.2f; first frame "
                        "%.0f / %.0f = %.2f\n",
                        median(fake.cards), median(chromium.cards), ratio(fake.cards, chromium.cards),
                        median(fake.drawn), median(chromium.drawn), ratio(fake.drawn, chromium.drawn));
            std::printf("ratio C / A: cards in the document %.2f, first frame %.2f\n", ratio(shell.cards, chromium.cards),
                        ratio(shell.drawn, chromium.drawn));
            std::printf("ratio C / B of the medians (goal <= 1.5): cards in the document %.0f / %.0f = %.2f; C's every "
                        "card's own picture %.0f ms from the window's creation (goal <= 500)\n",
                        median(shell.cards), median(fake.cards), ratio(shell.cards, fake.cards),
                        median(shell.pictures));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_page_boot: %s\n", e.what());
            code = 1;
        }
        std::fflush(stdout);
        app->request_exit(code);
    });
    app->run();
    t.join();
    return code;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    try {
        const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        const int calls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
        return kv::bench(cycles, pages, calls);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_page_boot: %s\n", e.what());
        return 1;
    }
}
