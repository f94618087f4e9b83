// A helper for the flush tests: carries out one file step of the launcher with the launcher's own
// code, so that a tracer watching this process sees exactly the calls that step makes.
//   config FILE              saves a configuration record to FILE
//   swap RUNNING FRESH OLD   swaps FRESH in over RUNNING, keeping RUNNING's file as OLD
//   reinstate OLD RUNNING    puts the set-aside OLD back over RUNNING
//   bridge FOLDER            installs a bridge archive into FOLDER
// Exits with 0 when the step is done, with 1 and the error on stderr otherwise, with 2 on a
// wrong command line.

#include "app/self_update.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "launch/bridge_install.hpp"
#include "platform/executable_swap.hpp"

#include <array>
#include <cstddef>
#include <iostream>
#include <string_view>
#include <vector>

// This helper always runs under strace, and the leak checker cannot work in a traced process (it
// stops the threads with ptrace itself); its code is checked for leaks by the other tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

int run(const std::vector<std::string_view>& args) {
    const auto is = [&](std::string_view step, std::size_t operands) {
        return args.size() == operands + 1 && args[0] == step;
    };
    if (is("config", 1)) {
        kv::Config config;
        config.host = "127.0.0.1";
        kv::save_config(config, args[1], [](const char*) { return kv::platform::EnvValue{}; });
    } else if (is("swap", 3)) {
        if (!kv::swap_in_new_executable(args[1], args[2], args[3])) return 1;
    } else if (is("reinstate", 2)) {
        kv::platform::reinstate_set_aside_executable(args[1], args[2]);
    } else if (is("bridge", 1)) {
        const std::array<std::byte, 4> archive{std::byte{'P'}, std::byte{'K'}, std::byte{5}, std::byte{6}};
        kv::install_bridge_archive(args[1], archive);
    } else {
        std::cerr << "usage: flush_steps config FILE | swap RUNNING FRESH OLD | reinstate OLD RUNNING | bridge FOLDER\n";
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "flush_steps: " << kv::error_text(e) << "\n";
        return 1;
    }
}
