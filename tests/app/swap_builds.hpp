#pragma once
// The two builds the swap kill test swaps: scripts that say their letter, long enough that
// writing one takes a moment.

#include <string>

namespace kv::test {

inline std::string swap_build(char letter) {
    return "#!/bin/sh\necho " + std::string(1, letter) + "\nexit 0\n#" + std::string(256 * 1024, letter) + "\n";
}

}  // namespace kv::test
