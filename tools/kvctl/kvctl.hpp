#pragma once
// kvctl: a command-line driver of the launcher's back end, for tests and diagnosis.
// Each subcommand prints its answer on standard output and returns; a failure is thrown as
// kv::Error and printed by main() exactly as a page would see it.

#include "config/endpoint.hpp"

#include <span>
#include <string>

namespace kvctl {

using Args = std::span<const std::string>;

// Thrown for a command line kvctl does not understand; main() prints the usage.
struct UsageError {
    std::string message;
};

// The launcher server as the launcher takes it: launcher.json with the KESTROVA_SERVER override.
kv::LauncherEndpoint configured_endpoint();

int config_command(Args args);   // kvctl config show|save
int request_command(Args args);  // kvctl request TAG TEXT
int list_command(Args args);     // kvctl list FOLDER
int get_command(Args args);      // kvctl get SERVER_PATH TARGET
int invoke_command(Args args);   // kvctl invoke COMMAND [JSON]
int update_command(Args args);   // kvctl update --dir UPDATES --folder NAME [...]

}  // namespace kvctl
