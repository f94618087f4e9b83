#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in it
// at the end; and the small file helpers the tests write and read their fixtures with.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::test {

// Writes content to path, creating the folders on the way.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempFolder {
public:
    // mkdtemp makes the folder itself, under a name nobody else holds, readable by this user only.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes content to path() / relative, creating the folders on the way; returns the file's path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
        const auto target = path_ / relative;
        write_file(target, content);
        return target;
    }

private:
    std::filesystem::path path_;
};

}  // namespace kv::test
