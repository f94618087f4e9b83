// Helper of the swap kill test: swaps two builds in and out of DIR/kestrova for ever, the way the
// self-update swaps a downloaded build in. Writes "r" once it begins and "s" after every swap.
//
//   starter_swap_loop DIR

#include "app/self_update.hpp"
#include "app/swap_builds.hpp"

#include "support/temp_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    const auto exe = dir / "kestrova";
    const auto fresh = dir / "kestrova.new.exe";
    const auto old_name = dir / "kestrova.old.exe";
    if (::write(1, "r", 1) != 1) return 1;
    for (unsigned i = 0;; ++i) {
        // As a download arrives: without execute bits.
        kv::test::write_file(fresh, kv::test::swap_build(i % 2 == 0 ? 'B' : 'A'));
        ::chmod(fresh.c_str(), 0600);
        if (!kv::swap_in_new_executable(exe, fresh, old_name)) return 1;
        if (::write(1, "s", 1) != 1) return 1;
    }
}
