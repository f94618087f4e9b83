// The process list from /proc: one entry per process folder, the parent read from its "stat".

#include "platform/process_list.hpp"

#include "platform/posix_fd.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>

namespace kv::platform {

namespace {

std::optional<std::uint32_t> parse_id(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The parent id out of "/proc/N/stat": "N (name) S PPID ...". The name may hold blanks and
// parentheses of its own, so the fields are counted from the last ")".
std::optional<std::uint32_t> parent_of(int proc_fd, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/stat", name);
    UniqueFd fd(::openat(proc_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;  // the process has just ended
    char buffer[512];                      // the name is at most 16 bytes; the parent follows it closely
    const ssize_t got = read_retrying(fd.get(), buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    const std::string_view stat(buffer, static_cast<std::size_t>(got));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
    std::string_view rest = stat.substr(close + 4);  // past ") S "
    return parse_id(rest.substr(0, rest.find(' ')));
}

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return out;
    const int proc_fd = ::dirfd(proc.get());
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto id = parse_id(entry->d_name);
        if (!id) continue;
        if (const auto parent = parent_of(proc_fd, entry->d_name)) out.push_back({*id, *parent});
    }
    return out;
}

}  // namespace kv::platform
