// kv-devserver --root DIR [--port N] [--servers FILE] [--users FILE] [--launcher FILE] [--fault SPEC]...
// Serves until interrupted; prints "listening 127.0.0.1:PORT" once ready.

#include "core/error.hpp"
#include "core/text.hpp"
#include "devserver/devserver.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    kv::devserver::Options options;
    try {
        bool have_root = false;
        // Arguments are taken in order; each --fault appends, so when several faults match a
        // request, the first one given wins.
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            // Consumes the next argument as the value; a switch given last throws.
            auto value = [&]() -> std::string_view {
                if (i + 1 >= argc) throw kv::Error("нет значения для " + std::string(arg));
                return argv[++i];
            };
            if (arg == "--root") {
                options.root = std::string(value());
                have_root = true;
            } else if (arg == "--port") {
                const auto port = kv::parse_port(value());
                if (!port) throw kv::Error("неверный порт");
                options.port = *port;
            } else if (arg == "--servers") {
                options.servers_file = std::string(value());
            } else if (arg == "--users") {
                options.users_file = std::string(value());
            } else if (arg == "--launcher") {
                options.launcher_file = std::string(value());
            } else if (arg == "--fault") {
                options.faults.push_back(kv::devserver::parse_fault(value()));
            } else {
                throw kv::Error("неизвестный ключ " + std::string(arg));
            }
        }
        // Only the root is required; the other options keep their defaults.
        if (!have_root) throw kv::Error("нужен --root DIR");

        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Blocking before the server thread exists means SIGINT and SIGTERM are taken by sigwait
        // below instead of ending the process at once.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server thread inherits the mask

        kv::devserver::DevServer server(std::move(options));
        std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
        // Flushed so that a parent reading the pipe sees the port at once.
        std::fflush(stdout);
        int received = 0;
        // After a signal, returning destroys the server, which stops serving and joins its thread.
        sigwait(&signals, &received);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kv-devserver: " << e.what() << "\n"
                  << "usage: kv-devserver --root DIR [--port N] [--servers FILE] [--users FILE] [--launcher FILE] [--fault SPEC]...\n";
        // A bad argument and a failure to open the port both end here, with code 2.
        return 2;
    }
}
