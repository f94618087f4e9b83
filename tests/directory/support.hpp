#pragma once
// Helpers of the directory tests: loopback listeners that accept, refuse or never answer a connection.

#include "core/run_sync.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// A port on 127.0.0.1 where the kernel accepts connections (nobody reads them).
class OpenPort {
public:
    OpenPort() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

// A port on 127.0.0.1 where nothing listens: connections are refused at once.
inline std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A listener whose queue of pending connections is full, so that a further connection attempt
// gets no answer at all and hangs until its caller gives up.
class SilentPort {
public:
    SilentPort() : acceptor_(io_) {
        using boost::asio::ip::tcp;
        acceptor_.open(tcp::v4());
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen(0);
        // Plain non-blocking connects: the library's own connect would wait for the handshake.
        const auto target = acceptor_.local_endpoint();
        for (int i = 0; i < 4; ++i) {
            held_.push_back(std::make_unique<tcp::socket>(io_, tcp::v4()));
            held_.back()->native_non_blocking(true);
            (void)::connect(held_.back()->native_handle(), target.data(), static_cast<socklen_t>(target.size()));
        }
        // The handshakes of the held connections complete in the kernel, shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held_;
};

}  // namespace kv::test
