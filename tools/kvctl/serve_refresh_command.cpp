// kvctl serve-refresh ACCOUNT: a session-refresh endpoint for ACCOUNT, renewing through the
// launcher server the launcher would use, served until the process is killed.

#include "kvctl.hpp"

#include "account/session_renewal.hpp"
#include "core/error.hpp"

#include <boost/asio/io_context.hpp>

#include <iostream>

namespace kvctl {

int serve_refresh_command(Args args) {
    if (args.size() != 1) throw UsageError{"serve-refresh takes ACCOUNT"};
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    auto listener = kv::open_session_refresh(io.get_executor(), args[0], configured_endpoint());
    if (!listener) throw kv::Error("no loopback listener could be opened");
    // The caller (a test, or someone playing the game's part) reads the port and secret here.
    std::cout << listener->port() << ' ' << *listener->secret() << std::endl;
    io.run();
    return 0;
}

}  // namespace kvctl
