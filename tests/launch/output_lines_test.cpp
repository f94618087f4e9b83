/*
 * Checks that OutputLines, fed a child's output in pieces of any size and then finished, hands
 * each line both to a sink's log and as a console line. Trailing carriage returns are dropped,
 * invalid UTF-8 becomes U+FFFD, the token is masked, and console lines are cut at a byte limit on
 * a character boundary with an ellipsis while the log keeps every byte. Recorder keeps what
 * reaches the sink, and split drives one whole stream through. A reference splitter working on the
 * whole stream checks that random piece sizes give the same result.
 */
#include "launch/output_lines.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using kv::OutputLineLimits;
using kv::OutputLines;

// Keeps every call, or (for huge streams) only their sizes.
struct Recorder final : kv::OutputSink {
    // When false, only sizes are counted, so a 10 MiB stream does not pile up in memory.
    bool keep_text = true;
    std::string log_text;
    std::vector<std::string> log_calls;
    std::size_t log_bytes = 0;
    std::size_t largest_call = 0;
    std::vector<std::string> lines;

    // A line may reach the log in several calls; log_calls keeps each call so tests can see
    // whether a line arrived in one piece.
    void log(std::string_view text) override {
        log_bytes += text.size();
        largest_call = std::max(largest_call, text.size());
        if (!keep_text) return;
        log_text += text;
        log_calls.emplace_back(text);
    }
    void line(std::string text) override { lines.push_back(std::move(text)); }
};

// Feeds the whole stream at once, then finish flushes a last line that has no line feed.
Recorder split(std::string_view stream, std::string token = "", OutputLineLimits limits = {}) {
    OutputLines lines(std::move(token), limits);
    Recorder r;
    lines.feed(stream, r);
    lines.finish(r);
    return r;
}

// Only carriage returns just before the line feed are dropped; an inner one stays. A stream
// without a final line feed still gives a line, and the log gets one added. A UTF-8 sequence cut
// by the end or by a line feed becomes one U+FFFD.
TEST(OutputLines, LinesAsTheConsoleAndTheLogSeeThem) {
    const struct {
        std::string_view stream;
        std::string_view log;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", "a\nb\n", {"a", "b"}},
        {"two CRs\r\r\n", "two CRs\n", {"two CRs"}},
        {"inner\rCR\r\n", "inner\rCR\n", {"inner\rCR"}},
        {"\n", "\n", {""}},
        {"\r\r\n\n", "\n\n", {"", ""}},
        {"no line feed", "no line feed\n", {"no line feed"}},
        {"cut\r", "cut\n", {"cut"}},
        {"", "", {}},
        {"\xFF\xFEok\n", "\uFFFD\uFFFDok\n", {"\uFFFD\uFFFDok"}},
        {"caf\xC3", "caf\uFFFD\n", {"caf\uFFFD"}},                       // a sequence cut by the stream's end
        {"\xE2\x82\n\xAC\n", "\uFFFD\n\uFFFD\n", {"\uFFFD", "\uFFFD"}},  // a line feed ends a sequence
        {"ok é €\n", "ok é €\n", {"ok é €"}},
    };
    for (const auto& c : cases) {
        const auto r = split(c.stream);
        EXPECT_EQ(r.log_text, c.log) << c.stream;
        EXPECT_EQ(r.lines, c.lines) << c.stream;
    }
}

TEST(OutputLines, TheTokenIsMaskedInTheLogAndTheConsole) {
    // SECRETSECRET holds two whole tokens, while SECRE, a prefix only, stays as it is.
    const auto r = split("--accessToken SECRET --x\nSECRETSECRET\nSECRE\n", "SECRET");
    EXPECT_EQ(r.log_text, "--accessToken <token> --x\n<token><token>\nSECRE\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"--accessToken <token> --x", "<token><token>", "SECRE"}));
    EXPECT_EQ(split("SECRET\n").lines.front(), "SECRET");  // an empty token masks nothing
}

TEST(OutputLines, AConsoleLineIsCutAtACharacterBoundaryAndMarked) {
    // The console limit is 5 bytes: é takes two, so a cut at 5 would split the third é, and the
    // cut backs up to 4; a line of exactly 5 bytes is not cut.
    const OutputLineLimits limits{1 << 20, 5};
    EXPECT_EQ(split("éééé\n", "", limits).lines.front(), "éé…");  // 5 bytes would split the third
    EXPECT_EQ(split("abcde\n", "", limits).lines.front(), "abcde");
    EXPECT_EQ(split("abcdef\n", "", limits).log_text, "abcdef\n");  // the log keeps everything
}

// What each line must become, computed line by line from the whole stream.
Recorder reference(std::string_view stream, std::string_view token, OutputLineLimits limits) {
    Recorder r;
    while (!stream.empty()) {
        const auto lf = stream.find('\n');
        const std::string_view raw = stream.substr(0, lf);
        std::string text = kv::utf8_lossy(raw);
        // For a line of only carriage returns, find_last_not_of gives npos and npos + 1 wraps to
        // 0, so the whole line is erased.
        text.erase(text.find_last_not_of('\r') + 1);
        text = kv::mask_token(std::move(text), token);
        r.log_text += text + "\n";
        // Only a raw line no longer than whole_line is expected as a single log call with its line
        // feed; longer lines may arrive in pieces.
        if (raw.size() <= limits.whole_line) r.log_calls.push_back(text + "\n");
        if (text.size() > limits.console_line) {
            std::size_t n = limits.console_line;
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            text = text.substr(0, n) + "…";
        }
        r.lines.push_back(text);
        // A last line without a line feed ends the loop.
        if (lf == std::string_view::npos) break;
        stream.remove_prefix(lf + 1);
    }
    return r;
}

TEST(OutputLines, PiecesOfAnySizeGiveWhatTheWholeStreamGives) {
    // Tiny limits so that most lines go out in pieces; bytes chosen to meet every boundary:
    // CR runs, split UTF-8 sequences, invalid bytes and a token that straddles reads.
    const std::vector<std::string> alphabet{"a",    "T",        "K",        "\r", "\r\r",     "\n",
                                            "\xC3", "\xA9",     "é",        "€",  "\xE2\x82", "\xAC",
                                            "\xFF", "\xF0\x9F", "\x98\x80", "TK", "TKN"};
    const std::string token = "TKN";
    const OutputLineLimits limits{7, 5};
    // 3000 seeded streams of 1 to 40 alphabet parts, each fed in reads of 1 to 6 bytes, so that
    // the token and multi-byte sequences straddle reads.
    for (unsigned seed = 0; seed < 3000; ++seed) {
        std::mt19937 random(seed);
        std::string stream;
        const int parts = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < parts; ++i) stream += alphabet[random() % alphabet.size()];
        OutputLines lines(token, limits);
        Recorder r;
        for (std::size_t pos = 0; pos < stream.size();) {
            const std::size_t n = 1 + random() % 6;
            lines.feed(std::string_view(stream).substr(pos, n), r);
            pos += n;
        }
        lines.finish(r);
        const auto want = reference(stream, token, limits);
        ASSERT_EQ(r.log_text, want.log_text) << "seed " << seed;
        ASSERT_EQ(r.lines, want.lines) << "seed " << seed;
        // A line within the limit reaches the log in one piece with its line feed.
        for (const auto& whole : want.log_calls)
            ASSERT_NE(std::find(r.log_calls.begin(), r.log_calls.end(), whole), r.log_calls.end())
                << "seed " << seed << ": " << whole;
    }
}

TEST(OutputLines, ATenMebibyteLineKeepsEveryByteInTheLogAndLittleInMemory) {
    // 10 MiB of one byte in 8 KiB feeds, then the end text: x gives size + 1 log bytes and a
    // console line cut at 16 KiB; inner carriage returns stay when an x follows, while an all-CR
    // line leaves only the line feed and an empty line.
    const std::size_t size = 10 << 20;
    const std::string chunk(8192, 'x');
    const struct {
        char fill;
        std::string_view end;
        std::size_t log_bytes;
        std::string line;
    } cases[] = {
        {'x', "\n", size + 1, std::string(16 << 10, 'x') + "…"},
        {'\r', "x\n", size + 2, std::string(16 << 10, '\r') + "…"},  // inner carriage returns stay
        {'\r', "\n", 1, ""},                                         // all of them trailing: dropped
    };
    for (const auto& c : cases) {
        OutputLines lines("");
        Recorder r;
        r.keep_text = false;
        const std::string piece(8192, c.fill);
        for (std::size_t sent = 0; sent < size; sent += piece.size()) lines.feed(piece, r);
        lines.feed(c.end, r);
        EXPECT_EQ(r.log_bytes, c.log_bytes);
        // No single log write exceeds 64 KiB, so long lines are passed on as they come.
        EXPECT_LE(r.largest_call, std::size_t{64} << 10);  // written through, not gathered
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines.front(), c.line);
    }
}

}  // namespace
