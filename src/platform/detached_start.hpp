#pragma once
// Starting a program that lives on without us: nothing waits for it, its output is not ours.

#include <filesystem>
#include <string>
#include <vector>

namespace kv::platform {

// Starts `program` with `args` (without the program itself), given to it one by one with no
// shell in between, in `working_dir` (ours when empty), with our environment and our standard
// streams. Throws kv::Error with the system's text when it cannot be started (a missing file,
// one that is not an executable). The child is not waited for.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir);

}  // namespace kv::platform
