// kvctl request / list / get: one exchange with the launcher server the launcher would use.

#include "kvctl.hpp"
#include "core/run_sync.hpp"

#include "config/config_file.hpp"
#include "core/json.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "proto/download.hpp"
#include "proto/exchange.hpp"
#include "proto/file_list.hpp"

#include <iostream>

namespace kvctl {

kv::LauncherEndpoint configured_endpoint() {
    // The configuration is loaded afresh on each call.
    const kv::Config config = kv::load_config();
    return {config.host, config.port};
}

namespace {

kv::proto::RequestTag parse_tag(const std::string& text) {
    const auto value = kv::parse_port(text);  // plain decimal digits
    // A leading '+' is refused too, so only plain digits from 0 to 255 pass.
    if (!value || *value > 255 || text.front() == '+') throw UsageError{"TAG must be a number from 0 to 255"};
    return static_cast<kv::proto::RequestTag>(*value);
}

}  // namespace

int request_command(Args args) {
    if (args.size() != 2) throw UsageError{"request takes TAG and TEXT"};
    const auto tag = parse_tag(args[0]);
    // Waits for the exchange and prints the answer text as it came.
    std::cout << kv::run_sync(kv::proto::tagged_request(configured_endpoint(), tag, args[1])) << '\n';
    return 0;
}

int list_command(Args args) {
    if (args.size() != 1) throw UsageError{"list takes FOLDER"};
    const auto list = kv::run_sync(kv::proto::file_list_request(configured_endpoint(), args[0]));
    kv::json files = kv::json::object();
    // A file listed without a hash is printed as null.
    for (const auto& [path, hash] : list.files) files[path] = hash ? kv::json(*hash) : kv::json(nullptr);
    // The line has the form {"files":{path:hash},"totalSize":N}.
    std::cout << kv::dump_compact({{"files", files}, {"totalSize", list.total_size}}) << '\n';
    return 0;
}

int get_command(Args args) {
    if (args.size() != 2) throw UsageError{"get takes SERVER_PATH and TARGET"};
    // Nothing is printed on success; a failure is thrown to main, which prints it and returns 1.
    kv::run_sync(kv::proto::download_file(configured_endpoint(), args[0], kv::path_from_utf8(args[1])));
    return 0;
}

}  // namespace kvctl
