// Saves two different records alternately from two threads, so a test can kill it at random
// moments or run several copies of it at once.
// Usage: config_save_loop <file> [saves [increment]]
// Without a count it saves forever; with one, each thread saves that many times and the
// program ends with 0. With "increment", each save instead adds one to the "ram" setting of the
// record the file holds (`update_config_file`). Writes "r" to stdout before the first save and
// "s" after every completed save; a failed save ends it with 1 and the error on stderr.

#include "config/config_file.hpp"
#include "save_loop_records.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace {

void save_loop(const std::filesystem::path& file, int phase, long saves, bool increment) {
    const kv::Config records[2] = {kv::test::small_record(), kv::test::large_record()};
    const kv::EnvReader no_override = [](const char*) { return kv::platform::EnvValue{}; };
    try {
        for (long n = 0; n < saves; ++n) {
            if (increment)
                kv::update_config_file(file, [](kv::Config& c) { ++c.settings.ram; }, no_override);
            else
                kv::save_config(records[(n + phase) % 2], file, no_override);
            if (::write(STDOUT_FILENO, "s", 1) != 1) std::_Exit(3);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save failed: %s\n", e.what());
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "increment")) {
        std::fprintf(stderr, "usage: config_save_loop <file> [saves [increment]]\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const long saves = argc >= 3 ? std::atol(argv[2]) : std::numeric_limits<long>::max();
    const bool increment = argc == 4;
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 3;
    std::thread other([&] { save_loop(file, 1, saves, increment); });
    save_loop(file, 0, saves, increment);
    other.join();
    return 0;
}
