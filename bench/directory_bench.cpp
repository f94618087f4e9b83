// get_servers with 50 game servers to ping: all pings run at once, so the command takes about as
// long as the slowest single answer (goal: within d + 100 ms for servers answering after d),
// and a list of silent servers ends with the 2.5 s ping limit (goal: within 2.5 s + 200 ms).
// Servers whose names take 1 s each to resolve (a resolver slow on purpose, support/slow_names)
// are all counted, within the 2.5 s ping limit + 200 ms: their lookups run side by side.
//
// Usage: bench_directory [delay-ms=200] [servers=50] [rounds=5]
// The answering case with names that resolve at once is timed `rounds` times (best and median),
// so that the same source built from an older tree gives the figure to compare with
// (bench/against_base.sh runs both).

#include "app/app_state.hpp"
#include "devserver/devserver.hpp"
#include "directory/get_servers.hpp"
#include "support/slow_names.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

std::string varint(std::uint32_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
    return out;
}

std::string status_packet(const std::string& text) {
    const std::string body = varint(0) + varint(static_cast<std::uint32_t>(text.size())) + text;
    return varint(static_cast<std::uint32_t>(body.size())) + body;
}

// Game servers on 127.0.0.1 that answer the status request after a fixed delay, or never
// (connections are then held open until the end).
class GameServers {
public:
    GameServers(int count, std::optional<std::chrono::milliseconds> delay) : delay_(delay) {
        for (int i = 0; i < count; ++i) {
            auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            ports_.push_back(acceptor->local_endpoint().port());
            asio::co_spawn(io_, serve(acceptor), asio::detached);
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~GameServers() {
        io_.stop();
        thread_.join();
    }
    const std::vector<std::uint16_t>& ports() const { return ports_; }

private:
    asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor) {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(co_await acceptor->async_accept(asio::use_awaitable));
            asio::co_spawn(io_, answer(socket), asio::detached);
        }
    }
    asio::awaitable<void> answer(std::shared_ptr<tcp::socket> socket) {
        char request[512];
        co_await socket->async_read_some(asio::buffer(request), asio::use_awaitable);
        if (!delay_) {
            held_.push_back(socket);
            co_return;
        }
        asio::steady_timer timer(io_, *delay_);
        co_await timer.async_wait(asio::use_awaitable);
        // A named buffer: no temporary with a destructor lives across the suspension.
        const std::string answer = status_packet(R"({"players":{"online":3,"max":10}})");
        co_await asio::async_write(*socket, asio::buffer(answer), asio::use_awaitable);
    }

    asio::io_context io_;
    std::optional<std::chrono::milliseconds> delay_;
    std::vector<std::uint16_t> ports_;
    std::vector<std::shared_ptr<tcp::socket>> held_;  // only touched on the server thread
    std::thread thread_;
};

struct Timed {
    double seconds = 0;      // until the command answered
    double run_seconds = 0;  // until the loop it ran on had no work left
    int counted = 0;         // cards with the servers' count of 3 players
};

// `host(i)` is the address of server i. Slow names in the list are let go once the command has
// answered, so that no lookup left behind holds up the end of the run.
template <class Host>
Timed timed_get_servers(const std::vector<std::uint16_t>& ports, Host host, kv::test::SlowNames* slow = nullptr) {
    const fs::path dir = fs::temp_directory_path() / ("kv-bench-directory-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string list = R"({"servers":{)";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i) list += ",";
        list += "\"s" + std::to_string(i) + R"(":{"address":")" + host(i) + R"(","version":"1.12.2","port":)" +
                std::to_string(ports[i]) + "}";
    }
    list += "}}";
    std::ofstream(dir / "servers.json") << list;
    kv::devserver::DevServer server({.root = dir, .servers_file = dir / "servers.json"});

    kv::Config config = kv::default_config();
    config.host = "127.0.0.1";
    config.port = server.port();
    kv::AppState st(config, false);

    asio::io_context io(1);
    Timed timed;
    kv::json reply;
    std::exception_ptr failure;
    const auto start = std::chrono::steady_clock::now();
    const auto since_start = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    asio::co_spawn(io, kv::get_servers(st), [&](std::exception_ptr error, kv::json answer) {
        timed.seconds = since_start();
        failure = error;
        reply = std::move(answer);
    });
    io.run();
    timed.run_seconds = since_start();
    if (slow) slow->release();
    if (failure) std::rethrow_exception(failure);
    fs::remove_all(dir);

    for (const auto& card : reply["servers"])
        if (card["online"] == 3) ++timed.counted;
    return timed;
}

// Not a loopback spelling the ping skips, yet it resolves to 127.0.0.1 at once.
std::string instant_name(std::size_t) { return "LOCALHOST"; }
std::string slow_name(std::size_t i) { return "s" + std::to_string(i) + ".slow.test"; }

}  // namespace

int main(int argc, char** argv) {
    const auto delay = std::chrono::milliseconds(argc > 1 ? std::stoi(argv[1]) : 200);
    const int count = argc > 2 ? std::stoi(argv[2]) : 50;
    const int rounds = std::max(1, argc > 3 ? std::stoi(argv[3]) : 5);

    std::vector<double> answering;
    int answering_counted = count;
    {
        GameServers servers(count, delay);
        for (int r = 0; r < rounds; ++r) {
            const Timed timed = timed_get_servers(servers.ports(), instant_name);
            answering.push_back(timed.seconds);
            answering_counted = std::min(answering_counted, timed.counted);
        }
    }
    std::sort(answering.begin(), answering.end());
    Timed silent;
    {
        GameServers servers(count, std::nullopt);
        silent = timed_get_servers(servers.ports(), instant_name);
    }
    Timed slow;
    {
        GameServers servers(count, delay);
        kv::test::SlowNames names(std::chrono::seconds(1));
        slow = timed_get_servers(servers.ports(), slow_name, &names);
    }

    const double answering_goal = delay.count() / 1000.0 + 0.100;
    const double ping_goal = 2.5 + 0.200;
    std::printf("%d servers answering after %lld ms, names resolved at once: get_servers best %.4f s, median %.4f s "
                "of %d; %d of %d counted; goal <= %.3f s; ratio goal/best %.2f\n",
                count, static_cast<long long>(delay.count()), answering.front(), answering[answering.size() / 2],
                rounds, answering_counted, count, answering_goal, answering_goal / answering.front());
    std::printf("%d silent servers: get_servers took %.3f s; goal <= %.3f s; ratio goal/took %.2f\n", count,
                silent.seconds, ping_goal, ping_goal / silent.seconds);
    std::printf("%d servers answering after %lld ms, names taking 1 s each to resolve: get_servers took %.3f s "
                "(its loop idle after %.3f s); %d of %d counted; goal <= %.3f s with all counted; ratio goal/took "
                "%.2f\n",
                count, static_cast<long long>(delay.count()), slow.seconds, slow.run_seconds, slow.counted, count,
                ping_goal, ping_goal / slow.seconds);
    return 0;
}
