// Sequential tagged requests to the reference server on loopback, against bare
// connect-and-close on the same server in the same run; prints both rates and their ratio
// (goal >= 0.5).
//
//   bench_exchange [COUNT=3000]

#include "bench_util.hpp"
#include "devserver/devserver.hpp"
#include "proto/exchange.hpp"

#include <boost/asio/ip/tcp.hpp>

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

    double best_bare = 1e9, best_tagged = 1e9;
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
        const auto start = std::chrono::steady_clock::now();
        kv::bench::run_sync(tagged_many(endpoint, count));
        best_tagged = std::min(best_tagged, kv::bench::seconds_since(start));
    }
    fs::remove_all(dir);

    std::printf("%d sequential operations, best of 3 rounds\n", count);
    std::printf("bare connect-and-close: %9.0f /s\n", count / best_bare);
    std::printf("tagged_request:         %9.0f /s\n", count / best_tagged);
    std::printf("ratio tagged/bare:      %9.2f (goal >= 0.50)\n", best_bare / best_tagged);
    return 0;
}
