// download_file of a large file from the reference server on loopback, against a plain
// socket-to-file copy of the same file in the same run; prints both throughputs, their ratio
// (goal >= 0.7) and the peak resident-size growth during the download (goal < 16 MiB).
//
//   bench_download [SIZE_MIB=1024] [ROUNDS=3]

#include "bench_util.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "proto/download.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Fills one 1 MiB block from a fixed-seed generator, so every run writes the same bytes, then
// writes it over and over until `size` bytes are out.
void make_file(const fs::path& path, std::uint64_t size) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < block.size(); i += 8) {
        const auto v = rng();
        std::memcpy(block.data() + i, &v, 8);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The last write is cut to what is left: for 1.5 MiB, the first block goes out whole and the
    // second only as 0.5 MiB.
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        block[0] = static_cast<char>(done >> 20);  // no two blocks alike
        std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size(), size - done), f);
    }
    std::fclose(f);
}

// The bar to measure against: one thread sends the file with plain reads and writes, the other
// receives it into a file with plain reads and writes.
double plain_copy(const fs::path& source, const fs::path& target) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    // The sender accepts on its own thread, so the blocking connect below has a peer to reach; its
    // socket closes when the lambda returns, which ends the reader's loop.
    std::thread sender([&] {
        tcp::socket s = acceptor.accept();
        const int fd = ::open(source.c_str(), O_RDONLY);
        std::vector<char> buf(256 * 1024);
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) asio::write(s, asio::buffer(buf.data(), n));
        ::close(fd);
    });
    // The clock starts before connect, so connection setup is part of the plain figure, as it is
    // for the download.
    const auto start = std::chrono::steady_clock::now();
    tcp::socket s(io);
    s.connect(acceptor.local_endpoint());
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(128 * 1024);
    boost::system::error_code ec;
    // Any error ends the copy, end of stream included, once the sender has closed its socket.
    for (;;) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        // A short write to the target file aborts the benchmark rather than timing a partial copy.
        if (::write(out, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(out);
    // Time is taken before joining the sender, so its close and thread exit are not counted.
    const double t = kv::bench::seconds_since(start);
    sender.join();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument is in MiB and is shifted to bytes: 1024 gives 1 GiB.
    const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) << 20;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("kv-bench-download-" + std::to_string(::getpid()));
    fs::create_directories(dir / "root/big");
    const fs::path source = dir / "root/big/file.bin";
    make_file(source, size);

    kv::devserver::DevServer server({.root = dir / "root"});
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);

    // Large starting values so the first round's time always replaces them.
    double best_plain = 1e9, best_ours = 1e9;
    std::uint64_t worst_growth_kib = 0;
    for (int round = 0; round < rounds; ++round) {
        best_plain = std::min(best_plain, plain_copy(source, dir / "plain.bin"));
        fs::remove(dir / "plain.bin");

        // The peak is reset before reading the current resident size, so VmHWM minus `rss_before`
        // is the growth during this round's download only.
        kv::bench::reset_peak_rss();
        const auto rss_before = kv::bench::status_kib("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        kv::run_sync(kv::proto::download_file(server.endpoint(), "big/file.bin", dir / "out/file.bin", counter));
        best_ours = std::min(best_ours, kv::bench::seconds_since(start));
        worst_growth_kib = std::max(worst_growth_kib, kv::bench::status_kib("VmHWM") - rss_before);
        // A wrong output size aborts, so a truncated download never shows up as a fast one.
        if (fs::file_size(dir / "out/file.bin") != size) std::abort();
        fs::remove(dir / "out/file.bin");
    }
    fs::remove_all(dir);

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MiB, best of %d rounds\n", mib, rounds);
    std::printf("plain socket-to-file copy: %8.1f MiB/s\n", mib / best_plain);
    std::printf("download_file:             %8.1f MiB/s\n", mib / best_ours);
    // Dividing plain time by download time gives the throughput ratio: plain 2 s and download 2.5
    // s give 0.80.
    std::printf("ratio download/plain:      %8.2f (goal >= 0.70)\n", best_plain / best_ours);
    std::printf("peak RSS growth:           %8.2f MiB (goal < 16, worst round; includes the in-process server)\n",
                worst_growth_kib / 1024.0);
    return 0;
}
