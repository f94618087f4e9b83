#pragma once
// The two records the save-loop helper alternates between, shared with the test that kills it.

#include "config/config.hpp"

#include <string>

namespace kv::test {

inline Config small_record() { return default_config(); }

// Large enough that writing it takes many system calls.
inline Config large_record() {
    Config config = default_config();
    config.server = "Резервный";
    config.settings = {8192, "/home/игрок/kestrova", true, true, false};
    for (int i = 0; i < 400; ++i) {
        config.accounts.push_back({"игрок-" + std::to_string(i), std::string(120, static_cast<char>('a' + i % 26)),
                                   std::string("логин"), std::nullopt});
    }
    config.current = "игрок-7";
    return config;
}

}  // namespace kv::test
