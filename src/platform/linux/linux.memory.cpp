#include "platform/platform.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older kernels refuse the advice, which is harmless
#endif

namespace kv::platform {

std::uint64_t total_physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void release_idle_memory() {
    ::malloc_trim(0);
    // Every mapping of the process, as "start-end perms offset dev inode [path]". The advice is
    // only a request: clean file pages are dropped and read again when touched, anonymous pages
    // go to swap where there is any and stay otherwise.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("[vsyscall]") != std::string::npos || line.find("[vvar]") != std::string::npos) continue;
        std::uintptr_t start = 0, end = 0;
        const auto dash = line.find('-');
        const auto blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank) continue;
        try {
            start = std::stoull(line.substr(0, dash), nullptr, 16);
            end = std::stoull(line.substr(dash + 1, blank - dash - 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
    }
}

}  // namespace kv::platform
