// Peak resident size of reading hostile answers of the size the launcher-server frame allows
// (64 MiB): file lists, status texts and server lists. Each case runs in a child process of
// its own, so one case's peak never hides another's.
//
// Run: build/release/bench/bench_json_memory [SIZE_MIB=64]

#include "bench_util.hpp"

#include "core/error.hpp"
#include "directory/server_profile.hpp"
#include "mcping/answers.hpp"
#include "proto/file_list.hpp"
#include "support/hostile_json.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// A file list of as many distinct entries as fit: `"abcd":1,` each, what the list must keep.
std::string many_entries(std::size_t bytes) {
    // With 62 symbols, four digits name 62^4 = 14,776,336 keys. Each entry is 9 bytes, so 64 MiB
    // needs about 7.46 million of them, and all keys stay distinct. Digits go least significant
    // first, so i = 63 gives "1100".
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text = "{";
    // The loop overshoots by at most 8 bytes, since it adds 9 while the size is still under
    // `bytes`, and the closing member adds 8 more. That totals exactly bytes + 16.
    text.reserve(bytes + 16);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += '"';
        for (std::size_t n = i, k = 0; k < 4; ++k, n /= 62) text += kDigits[n % 62];
        text += "\":1,";
    }
    // A last member without a comma keeps the text valid JSON after the trailing ",".
    text += "\"end\":1}";
    return text;
}

struct Case {
    const char* name;
    std::function<std::string(std::size_t)> text;
    std::function<std::string(const std::string&)> read;  // what the reader made of it
};

void run_case(const Case& c, std::size_t bytes) {
    // The text is built before the baseline is read, so its own memory sits in `before_kib` and is
    // not counted as growth.
    const std::string text = c.text(bytes);
    const double text_mib = static_cast<double>(text.size()) / (1 << 20);
    const std::uint64_t before_kib = kv::bench::status_kib("VmRSS");
    // The high-water mark is reset here, so VmHWM reflects only the read below.
    kv::bench::reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
        outcome = c.read(text);
    } catch (const kv::Error& e) {
        // A kv::Error refusal is an outcome like any other. Other exceptions escape, end the child
        // abnormally, and show as "child failed".
        outcome = "refused: " + std::string(e.what()).substr(0, 60);
    }
    const double took = kv::bench::seconds_since(start);
    const std::uint64_t peak_kib = kv::bench::status_kib("VmHWM");
    // The subtraction is clamped at 0 when the peak falls below the baseline, where unsigned
    // arithmetic would otherwise wrap.
    const double growth_mib = static_cast<double>(peak_kib - std::min(peak_kib, before_kib)) / 1024;
    std::printf("%-30s text %6.1f MiB  peak RSS %7.1f MiB  growth %7.1f MiB (%4.1fx text)  %5.2f s  %s\n", c.name,
                text_mib, static_cast<double>(peak_kib) / 1024, growth_mib, growth_mib / text_mib, took,
                outcome.c_str());
    // Flushed now because the child leaves through _Exit, which does not flush stdio.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The size is in MiB; the default gives 64 << 20 = 67,108,864 bytes.
    const std::size_t bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) << 20;
    const auto file_list = [](const std::string& text) {
        return std::to_string(kv::proto::parse_file_list(text).files.size()) + " entries";
    };
    const auto status = [](const std::string& text) {
        const auto counts = kv::status_counts(text);
        return counts ? "online " + std::to_string(counts->online) : std::string("no counts");
    };
    const auto servers = [](const std::string& text) {
        return std::to_string(kv::parse_servers_info(text).servers.size()) + " servers";
    };
    const Case cases[] = {
        {"file list, nested arrays", [](std::size_t n) { return R"({"a":1,"b":)" + kv::test::tiny_arrays(n) + "}"; }, file_list},
        {"file list, deep arrays", [](std::size_t n) { return R"({"a":1,"b":)" + kv::test::deep_arrays(n) + "}"; }, file_list},
        {"file list, distinct entries", many_entries, file_list},
        {"status text, nested arrays",
         [](std::size_t n) { return R"({"players":{"online":1},"description":)" + kv::test::tiny_arrays(n) + "}"; }, status},
        {"status text, deep arrays",
         [](std::size_t n) { return R"({"players":{"online":1},"description":)" + kv::test::deep_arrays(n) + "}"; }, status},
        {"server list, nested arrays",
         [](std::size_t n) { return R"({"servers":{"a":{"extra":)" + kv::test::tiny_arrays(n) + "}}}"; }, servers},
        {"server list, skipped member", [](std::size_t n) { return R"({"news":)" + kv::test::tiny_arrays(n) + "}"; }, servers},
        {"server list, empty profiles", kv::test::empty_profiles, servers},
    };
    std::printf("hostile answers of %zu MiB; growth = peak RSS over the RSS with the text in memory\n", bytes >> 20);
    // Flushed before fork so buffered output is not copied into and printed again by each child.
    std::fflush(stdout);
    for (const Case& c : cases) {
        // Each case runs in a fresh child, so its peak starts from this process's footprint and
        // not from an earlier case's.
        const pid_t child = ::fork();
        if (child == 0) {
            run_case(c, bytes);
            std::_Exit(0);
        }
        int status_code = 0;
        ::waitpid(child, &status_code, 0);
        // A signal, for example from running out of memory, or a nonzero exit is reported under
        // the case's name, and the loop goes on to the next case.
        if (!WIFEXITED(status_code) || WEXITSTATUS(status_code) != 0) std::printf("%-30s child failed\n", c.name);
    }
}
