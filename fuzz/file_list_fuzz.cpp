// The file list of a launcher-server folder (tagged request 2): a JSON object of server paths
// and hashes that decides which files an update fetches and where it puts them. Every path the
// list yields is also turned into a local path the way the update does it: refused, or a plain
// path below the updates folder.

#include "core/error.hpp"
#include "fuzz_support.hpp"
#include "proto/file_list.hpp"
#include "update/safe_join.hpp"

#include <filesystem>

namespace {

void check_local_path(const std::string& server_path) {
    const std::filesystem::path base = "/kestrova/updates";
    std::filesystem::path local;
    try {
        local = kv::safe_join(base, server_path);
    } catch (const kv::Error&) {
        return;  // the update refuses the whole run
    }
    const auto relative = local.lexically_relative(base);
    KV_FUZZ_CHECK(!relative.empty() && relative.is_relative() && base / relative == local);
    for (const auto& part : relative) KV_FUZZ_CHECK(part != ".." && part != "." && !part.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::proto::FileList list;
    try {
        list = kv::proto::parse_file_list(kv::fuzz::as_text(data, size));
    } catch (const kv::Error&) {
        return 0;
    }
    for (const auto& [path, hash] : list.files) {
        KV_FUZZ_CHECK(!path.starts_with('/'));
        check_local_path(path);
    }
    return 0;
}
