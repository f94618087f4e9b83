#pragma once
// The reference launcher server: the peer of the tests and of the demo network.
//
// It speaks the launcher-server frame on 127.0.0.1: file requests served from a root folder,
// file lists of its folders, a server list and sign-in/join/check from two JSON files. Fault
// switches make it misbehave on purpose for the tests. It runs on a thread of its own.

#include "config/endpoint.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::devserver {

// One deliberate misbehaviour for the requests it matches (no path and no tag: every request).
// Byte counts are of the whole answer: 9 header bytes, then the body.
struct Fault {
    std::optional<std::string> path{};            // a file request for exactly this server path
    std::optional<unsigned> tag{};               // a tagged request with this tag
    std::optional<std::string> refuse{};          // answer status 1 with this text
    std::chrono::milliseconds delay{0};          // wait before answering
    std::optional<std::int64_t> length{};         // announce this body length instead of the true one
    std::optional<std::uint64_t> close_after{};   // close the connection after this many bytes
    std::optional<std::uint64_t> stall_after{};   // stop sending after this many bytes, keep it open
    std::size_t drip_bytes = 0;                  // send in pieces of this size...
    std::chrono::milliseconds drip_pause{0};     // ...with this pause between them
};

// Reads a fault from its command-line form, items joined by ",":
//   path=P  tag=N  delay=MS  length=N  close-after=N  stall-after=N  drip=BYTES/MS  refuse=TEXT
// "refuse" must come last (its text may hold commas). Throws kv::Error on a bad form.
Fault parse_fault(std::string_view spec);

struct Options {
    std::filesystem::path root{};        // folder tree of the files and lists
    std::uint16_t port = 0;              // 0: the system picks a free port
    std::filesystem::path servers_file{};// answer of the server list (tag 1); empty: refused
    std::filesystem::path users_file{};  // [{"login","password","name","token"}]; empty: nobody
    std::vector<Fault> faults{};         // the first matching fault applies
    // When set, this file is the folder "launcher": its list names it "launcher/Kestrova.exe"
    // alone, with its own hash, and a request for that path gets it. The demo serves the
    // built launcher so, which then finds itself current. The root's own "launcher" is hidden.
    std::filesystem::path launcher_file{};
};

class DevServer {
public:
    // Listens on 127.0.0.1 at once and serves on a thread of its own. Throws kv::Error.
    explicit DevServer(Options options);
    ~DevServer();  // stops serving, drops open connections and joins the thread
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    std::uint16_t port() const;
    LauncherEndpoint endpoint() const { return {"127.0.0.1", port()}; }

    // Replaces the fault switches; thread-safe, applies to requests read from now on.
    void set_faults(std::vector<Fault> faults);

    // The executor of the server's own thread (a benchmark may run its client there as well).
    boost::asio::any_io_executor executor() const;

    // Requests whose frame was read completely so far; thread-safe.
    std::uint64_t requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::devserver
