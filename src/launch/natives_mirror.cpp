#include "launch/natives_mirror.hpp"

#include "core/text.hpp"
#include "launch/jar_scan.hpp"
#include "platform/temporary_file.hpp"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <system_error>
#include <vector>

namespace kv {

namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_mirror_keeper(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The regular files (links followed) directly in folder; none when it cannot be listed.
std::optional<std::vector<fs::path>> files_of(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        if (fs::is_regular_file(it->path(), kind_ec) && !kind_ec) files.push_back(it->path());
    }
    return files;
}

// Same size and a target not older than the source: an earlier play copied this file.
bool copied_before(const struct stat& source, const fs::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) return false;
    if (existing.st_size != source.st_size) return false;
    if (existing.st_mtim.tv_sec != source.st_mtim.tv_sec) return existing.st_mtim.tv_sec > source.st_mtim.tv_sec;
    return existing.st_mtim.tv_nsec >= source.st_mtim.tv_nsec;
}

// Copies one file unless an earlier play did; false when the copy failed.
bool mirror_file(const fs::path& source, const fs::path& target) {
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source_stat {};
    if (!in.valid() || ::fstat(in.get(), &source_stat) != 0) return false;
    if (copied_before(source_stat, target)) return true;
    try {
        // A game started earlier may have this library loaded: it keeps the old file, the next
        // game gets the new one.
        platform::TemporaryFile copy(target, source_stat.st_mode & 0777);
        char buffer[65536];
        for (;;) {
            const ssize_t got = platform::read_retrying(in.get(), buffer, sizeof buffer);
            if (got < 0) return false;
            if (got == 0) break;
            if (platform::write_all(copy.fd(), buffer, static_cast<std::size_t>(got)) != 0) return false;
        }
        copy.replace(target);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Creates the folders below base one by one. The temporary folder of this platform is shared by
// every user of the machine: a folder there that someone else made, or a link put in its place,
// would hand the game that user's libraries. So each folder must be a real folder of ours that
// nobody else can write into before anything is made inside it; one of ours that the umask left
// open to others is closed first. False when a folder cannot be made or is not ours.
bool make_private_folders(const fs::path& base, const fs::path& below) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return false;
    fs::path at = base;
    for (const fs::path& part : below) {
        if (part.empty()) continue;
        at /= part;
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
        const mode_t others_write = S_IWGRP | S_IWOTH;
        if ((st.st_mode & others_write) != 0 && ::chmod(at.c_str(), st.st_mode & 07777 & ~others_write) != 0)
            return false;
    }
    return true;
}

}  // namespace

fs::path pick_natives_folder(const fs::path& client) {
    const fs::path natives = client / "natives";
    for (const fs::path& folder : list_subfolders(natives))
        if (folder.filename().native().find("64") != std::string::npos) return folder;
    return natives;
}

std::string natives_mirror_name(std::string_view client_folder_name) {
    const std::string text = utf8_lossy(client_folder_name);
    std::string name;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xC0) continue;  // the rest of a character already counted
        name.push_back(is_mirror_keeper(c) ? c : '_');
    }
    return name;
}

fs::path natives_for_command_line(const fs::path& natives, std::string_view client_folder_name) {
    if (is_ascii(natives.native())) return natives;
    const auto files = files_of(natives);
    if (!files) return natives;

    const std::string mirror = natives_mirror_name(client_folder_name);
    // Each candidate as the folder it goes under and the folders of ours below that.
    const std::array<std::pair<fs::path, fs::path>, 2> candidates{{
        {platform::temp_dir(), fs::path("kestrova-natives") / mirror},
        {platform::program_data_dir(), fs::path("Kestrova") / "updates" / "natives" / mirror},
    }};
    for (const auto& [base, below] : candidates) {
        const fs::path candidate = base / below;
        if (!is_ascii(candidate.native())) continue;
        if (!make_private_folders(base, below)) continue;
        bool complete = true;
        for (const fs::path& file : *files)
            complete = mirror_file(file, candidate / file.filename()) && complete;
        if (complete) return candidate;
    }
    return natives;
}

}  // namespace kv
