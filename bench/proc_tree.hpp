#pragma once
// Memory of a process and all its descendants (the launcher with its web processes), from /proc.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace kv::bench {

// Parent of every process, from /proc.
inline std::map<int, int> parents() {
    std::map<int, int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    closedir(d);
    return out;
}

// A field of /proc/PID/smaps_rollup in KiB ("Pss:", "Rss:"), 0 when the process is gone.
inline long rollup_kib(int pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string k;
    long value = 0;
    while (f >> k) {
        if (k == key) {
            f >> value;
            return value;
        }
        f.ignore(1 << 20, '\n');
    }
    return 0;
}

// PSS of one process in KiB.
inline long pss_kib(int pid) { return rollup_kib(pid, "Pss:"); }

// The process and all its descendants, the root first.
inline std::vector<int> tree(int root) {
    const auto p = parents();
    std::vector<int> out{root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : p)
            if (ppid == out[i]) out.push_back(pid);
    return out;
}

// The short name of a process (its "comm").
inline std::string process_name(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// The memory the processes use together, in KiB: every resident page mapped by any of them,
// counted once however many of them map it; and the part of it that the kernel cannot simply
// drop (anonymous and shared memory, dirty file pages), i.e. all but the clean pages of mapped
// files, which it re-reads from disk when they are needed again. Unlike a sum of PSS, neither
// depends on what other processes of the machine map. The page frame numbers of
// /proc/PID/pagemap and the page flags of /proc/kpageflags are shown to root only: none otherwise.
struct TreePages {
    long resident_kib = 0;
    long unreclaimable_kib = 0;
};

inline std::optional<TreePages> tree_pages(const std::vector<int>& pids) {
    const long page = sysconf(_SC_PAGESIZE);
    std::unordered_set<std::uint64_t> frames;
    for (int pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid);
        const int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY);
        if (fd < 0) continue;
        std::ifstream maps(dir + "/maps");
        std::vector<std::uint64_t> entries;
        for (std::string line; std::getline(maps, line);) {
            unsigned long from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2) continue;
            // [vsyscall] lies beyond what pagemap reads; nothing else of a process is that high.
            if (from >= 0xffff800000000000ul) continue;
            for (std::uint64_t at = from; at < to;) {
                const std::uint64_t count = std::min<std::uint64_t>((to - at) / page, 1 << 16);
                entries.resize(count);
                const ssize_t got = ::pread(fd, entries.data(), count * 8, static_cast<off_t>(at / page * 8));
                if (got <= 0) break;
                for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i)
                    if (entries[i] >> 63 & 1) frames.insert(entries[i] & ((1ull << 55) - 1));  // present: its frame
                at += static_cast<std::uint64_t>(got) / 8 * page;
            }
        }
        ::close(fd);
    }
    frames.erase(0);  // what a process that may not see frames gets for every page
    const int flags_fd = ::open("/proc/kpageflags", O_RDONLY);
    if (frames.empty() || flags_fd < 0) {
        if (flags_fd >= 0) ::close(flags_fd);
        return std::nullopt;
    }
    constexpr std::uint64_t kDirty = 1ull << 4, kAnon = 1ull << 12, kSwapBacked = 1ull << 14;
    TreePages out;
    for (std::uint64_t pfn : frames) {
        std::uint64_t flags = 0;
        if (::pread(flags_fd, &flags, 8, static_cast<off_t>(pfn * 8)) != 8) continue;
        out.resident_kib += page / 1024;
        if (flags & (kDirty | kAnon | kSwapBacked)) out.unreclaimable_kib += page / 1024;
    }
    ::close(flags_fd);
    return out;
}

}  // namespace kv::bench
