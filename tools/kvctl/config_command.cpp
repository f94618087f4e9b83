#include "kvctl.hpp"

#include "config/config_file.hpp"
#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/path_text.hpp"

#include <iostream>

namespace kvctl {

int config_command(Args args) {
    if (args.size() != 1) throw UsageError{"config takes one word: show or save"};
    if (args[0] == "show") {
        // The record as load_config gives it, in the file's exact text (no final newline).
        std::cout << kv::serialize_config(kv::load_config()) << std::flush;
        return 0;
    }
    if (args[0] == "save") {
        // Rewrites the file's record as it stands under the save lock, cleaned up as a load
        // cleans it, so a save of another process in between is never undone.
        kv::update_config_file([](kv::Config&) {});
        std::cout << kv::path_to_utf8(kv::config_path()) << '\n';
        return 0;
    }
    throw UsageError{"config takes show or save, not " + args[0]};
}

}  // namespace kvctl
