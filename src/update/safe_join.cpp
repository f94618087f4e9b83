#include "update/safe_join.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"

namespace kv {
namespace {

bool acceptable_component(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    // ":" would be a drive or a stream name on Windows, a backslash a separator there;
    // a NUL would cut the name short in every system call.
    return part.find_first_of(std::string_view(":\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::filesystem::path safe_join(const std::filesystem::path& base, std::string_view server_path) {
    std::filesystem::path joined = base;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = server_path.find('/', start);
        const std::string_view part = server_path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!acceptable_component(part))
            throw Error("подозрительный путь от сервера: " + std::string(server_path));
        joined /= path_from_utf8(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return joined;
}

}  // namespace kv
