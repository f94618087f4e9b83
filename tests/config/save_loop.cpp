// Saves two different records alternately, forever, from two threads, so a test can kill
// it at random moments. Usage: config_save_loop <file>
// Writes "r" to stdout before the first save and "s" after every completed save.

#include "config/config_file.hpp"
#include "save_loop_records.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

void save_forever(const std::filesystem::path& file, int phase) {
    const kv::Config records[2] = {kv::test::small_record(), kv::test::large_record()};
    const kv::EnvReader no_override = [](const char*) { return kv::platform::EnvValue{}; };
    try {
        for (int n = phase;; ++n) {
            kv::save_config(records[n % 2], file, no_override);
            if (::write(STDOUT_FILENO, "s", 1) != 1) std::_Exit(3);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save failed: %s\n", e.what());
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: config_save_loop <file>\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 3;
    std::thread other([&] { save_forever(file, 1); });
    save_forever(file, 0);
}
