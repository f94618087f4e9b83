// Sequential tagged requests to the reference server on loopback, against bare
// connect-and-close on the same server in the same run; prints both rates and their ratio
// (goal >= 0.5).
//
//   bench_exchange [COUNT=3000]

#include "bench_util.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "proto/exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

boost::asio::awaitable<void> tagged_many(kv::LauncherEndpoint endpoint, int count) {
    for (int i = 0; i < count; ++i)
        co_await kv::proto::tagged_request(endpoint, kv::proto::RequestTag::server_list, "");
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::stoi(argv[1]) : 3000;
    const fs::path dir = fs::temp_directory_path() / ("kv-bench-exchange-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "servers.json") << R"({"totalUsers":1,"servers":{"a":{"name":"A"}}})";
    kv::devserver::DevServer server({.root = dir, .servers_file = dir / "servers.json"});
    const auto endpoint = server.endpoint();

    double best_bare = 1e9, best_tagged = 1e9, best_floor = 1e9, best_shared = 1e9;
    for (int round = 0; round < 3; ++round) {
        {
            asio::io_context io;
            const asio::ip::tcp::endpoint where(asio::ip::make_address_v4(endpoint.host), endpoint.port);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                asio::ip::tcp::socket s(io);
                s.connect(where);
                s.close();
            }
            best_bare = std::min(best_bare, kv::bench::seconds_since(start));
        }
        {
            // The same exchange with plain blocking calls: the floor that any client has to pay
            // for the round trip through the server.
            asio::io_context io;
            const asio::ip::tcp::endpoint where(asio::ip::make_address_v4(endpoint.host), endpoint.port);
            const std::string frame = kv::proto::encode_request(kv::proto::RequestKind::tagged, "1|");
            std::vector<char> buf(4096);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                asio::ip::tcp::socket s(io);
                s.connect(where);
                s.set_option(asio::ip::tcp::no_delay(true));
                asio::write(s, asio::buffer(frame));
                boost::system::error_code ec;
                asio::read(s, asio::buffer(buf), ec);  // to the server's close
            }
            best_floor = std::min(best_floor, kv::bench::seconds_since(start));
        }
        const auto start = std::chrono::steady_clock::now();
        kv::run_sync(tagged_many(endpoint, count));
        best_tagged = std::min(best_tagged, kv::bench::seconds_since(start));
        // The client on the server's own thread: no wake-up of another thread per exchange, so
        // this shows the cost of the exchange itself (client and server work together).
        const auto shared_start = std::chrono::steady_clock::now();
        asio::co_spawn(server.executor(), tagged_many(endpoint, count), asio::use_future).get();
        best_shared = std::min(best_shared, kv::bench::seconds_since(shared_start));
    }
    fs::remove_all(dir);

    std::printf("%d sequential operations, best of 3 rounds\n", count);
    std::printf("bare connect-and-close: %9.0f /s\n", count / best_bare);
    std::printf("plain blocking exchange:%9.0f /s (the same frame with plain calls: the round-trip floor)\n",
                count / best_floor);
    std::printf("tagged_request:         %9.0f /s\n", count / best_tagged);
    std::printf("ratio tagged/bare:      %9.2f (goal >= 0.50)\n", best_bare / best_tagged);
    std::printf("ratio tagged/plain:     %9.2f\n", best_floor / best_tagged);
    std::printf("tagged_request, client on the server's thread: %9.0f /s, ratio to bare %.2f\n",
                count / best_shared, best_bare / best_shared);
    return 0;
}
