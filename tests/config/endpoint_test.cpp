/*
 * Table tests for the launcher endpoint parsers. Each row pairs an input text with the expected
 * result, either the optional endpoint from split_host_port or the boolean from is_local_host, and
 * the loop checks every row.
 */
#include "config/endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

using kv::LauncherEndpoint;

// The text to parse and the endpoint expected, or nullopt where the text must be refused.
struct SplitCase {
    std::string_view text;
    std::optional<LauncherEndpoint> want;
};

TEST(SplitHostPort, Table) {
    // As the rows show, blanks around the text are trimmed but not those inside it. Without a
    // colon the port is 7241. A port may have one '+' and leading zeros and must lie in 0–65535.
    // Hosts with underscores, brackets, extra colons or non-ASCII letters are refused.
    const std::vector<SplitCase> cases = {
        {"example.org", LauncherEndpoint{"example.org", 7241}},
        {"example.org:8000", LauncherEndpoint{"example.org", 8000}},
        {"  10.0.0.1:25565\t", LauncherEndpoint{"10.0.0.1", 25565}},
        {"\u00A0host\u3000", LauncherEndpoint{"host", 7241}},  // Unicode blanks around the text
        {"a-b.c:+80", LauncherEndpoint{"a-b.c", 80}},
        {"h:65535", LauncherEndpoint{"h", 65535}},
        {"h:0", LauncherEndpoint{"h", 0}},
        {"h:0007241", LauncherEndpoint{"h", 7241}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"h:", std::nullopt},
        {":7241", std::nullopt},
        {"h:+", std::nullopt},
        {"h:-", std::nullopt},
        {"h:-80", std::nullopt},
        {"h:++80", std::nullopt},
        {"h:65536", std::nullopt},
        {"h:99999999999999999999", std::nullopt},
        {"h:80x", std::nullopt},
        {"h: 80", std::nullopt},
        {"h h:80", std::nullopt},
        {"my_host:80", std::nullopt},
        {"[::1]:7241", std::nullopt},
        {"::1", std::nullopt},
        {"a:b:7241", std::nullopt},  // the host keeps a ":"
        {"сервер.рф:7241", std::nullopt},
    };
    // Streaming the text into the failure message names the failing row.
    for (const auto& c : cases) EXPECT_EQ(kv::split_host_port(c.text), c.want) << c.text;
}

TEST(IsLocalHost, Table) {
    // Only the exact lowercase "localhost", or a host that starts with "127.", counts. The whole
    // text must still pass split_host_port, so an out-of-range port gives false.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"localhost", true},
        {"localhost:7241", true},
        {" localhost:1 ", true},
        {"127.0.0.1", true},
        {"127.5.6.7:9000", true},
        {"127.", true},
        {"LOCALHOST", false},
        {"Localhost:7241", false},
        {"localhost.example.org", false},
        {"127foo:7241", false},
        {"1270.0.0.1", false},
        {"::1", false},
        {"[::1]:7241", false},
        {"localhost:99999", false},  // does not parse
        {"example.org", false},
        {"", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(kv::is_local_host(text), want) << text;
}

}  // namespace
