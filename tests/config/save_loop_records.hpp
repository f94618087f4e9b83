#pragma once
// The two records the save-loop helper alternates between, shared with the test that kills it.

#include "config/config.hpp"

#include <string>

namespace kv::test {

// Both hold the account "игрок-7", current in both: a reader that finds it missing saw a torn file.
inline Config small_record() {
    Config config = default_config();
    config.accounts.push_back({"игрок-7", std::string(120, 'h'), std::nullopt, std::nullopt});
    config.current = "игрок-7";
    return config;
}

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
