#pragma once
// JSON texts that cost a careless reader most memory for their size: shared by the memory
// tests of the readers of outside JSON and by their benchmark.

#include <cstddef>
#include <string>

namespace kv::test {

// "[[],[],...]" of about `bytes` characters: many tiny containers.
inline std::string tiny_arrays(std::size_t bytes) {
    std::string text = "[";
    text.reserve(bytes + 8);
    while (text.size() < bytes) text += "[],";
    text += "[]]";
    return text;
}

// "[[[...]]]" of `bytes` characters: one container inside the other.
inline std::string deep_arrays(std::size_t bytes) { return std::string(bytes / 2, '[') + std::string(bytes / 2, ']'); }

// {"servers":{"0":{},"1":{},...}} of about `bytes` characters: empty server profiles.
inline std::string empty_profiles(std::size_t bytes) {
    std::string text = R"({"servers":{)";
    text.reserve(bytes + 16);
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "\"" + std::to_string(i) + "\":{},";
    text += R"("end":{}}})";
    return text;
}

}  // namespace kv::test
