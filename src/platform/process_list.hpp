#pragma once
// The processes running on this machine, each with its parent.

#include <cstdint>
#include <vector>

namespace kv::platform {

struct ProcessEntry {
    std::uint32_t id = 0;
    std::uint32_t parent_id = 0;  // 0 when the system names no parent
};

// A fresh snapshot of all processes the system shows us. Processes that end while it is taken
// are left out; when the list cannot be read at all the snapshot is empty.
std::vector<ProcessEntry> process_snapshot();

}  // namespace kv::platform
