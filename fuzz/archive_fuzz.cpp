// A zip archive from the launcher server (a prebuilt folder, a client's settings archive). Each
// input is written as a .zip into a fresh scratch folder and unpacked into a sub-folder a few
// levels down; nothing may appear anywhere in the scratch folder but the archive, the folders
// leading down and what lies inside the destination, and nothing there may be anything but a
// plain file or folder. Run with a small -max_len: archives are bulky and slow to unpack.

#include "core/error.hpp"
#include "fuzz_support.hpp"
#include "update/extract_archive.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The scratch root of this process; removed when the run ends normally.
struct ScratchRoot {
    fs::path path = fs::temp_directory_path() / ("kv-archive-fuzz-" + std::to_string(::getpid()));
    ScratchRoot() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void check_nothing_outside(const fs::path& root, const fs::path& destination, const std::set<fs::path>& allowed) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const auto inside = path.lexically_relative(destination);
        if (!inside.empty() && *inside.begin() != "..") {
            const auto type = it->symlink_status().type();
            if (type != fs::file_type::regular && type != fs::file_type::directory) {
                std::fprintf(stderr, "not a plain file or folder: %s\n", path.c_str());
                std::abort();
            }
            continue;
        }
        if (!allowed.contains(path)) {
            std::fprintf(stderr, "written outside the destination: %s\n", path.c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchRoot root;
    const fs::path run = root.path / "run";
    const fs::path archive = run / "in.zip";
    const fs::path destination = run / "x" / "y" / "out";
    fs::create_directories(run);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        KV_FUZZ_CHECK(out.good());
    }
    try {
        kv::extract_archive(archive, destination);
    } catch (const kv::Error&) {
        // Refused or failed part way: what was written so far must still be in its place.
    }
    check_nothing_outside(root.path, destination,
                          {run, archive, run / "x", run / "x" / "y", destination});
    fs::remove_all(run);
    return 0;
}
