#pragma once
// Cutting one output stream of the game into lines: the text for the launch log and the text
// of each finished line for the console.
//
// A line is the bytes up to a line feed (not included); a last line without one ends with the
// stream. Its text is the bytes as UTF-8 with every invalid sequence replaced by U+FFFD, without
// the carriage returns at its end, and with every occurrence of the access token replaced by
// "<token>" (the game or a mod may print its own command line).
//
// Memory stays bounded however long a line is. A line of up to `whole_line` bytes goes to the
// launch log in one piece with its line feed, so the log's mutex keeps it whole against the other
// stream; a longer one is written through in pieces as it arrives (the other stream's lines may
// then fall between its pieces) and every byte of it still reaches the log. The console keeps
// the first `console_line` bytes of a line's text and marks a cut with "…": the store holds 4000
// lines and sends each to the page, and 16 KiB shows any real log line whole (stack frames and
// mod lists run to a few hundred bytes) while 4000 of them stay within 64 MiB.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct OutputLineLimits {
    std::size_t whole_line = 1 << 20;     // bytes of a line written to the log in one piece
    std::size_t console_line = 16 << 10;  // bytes of a line's text kept for the console
};

inline constexpr std::string_view kCutMark = "…";
inline constexpr std::string_view kTokenMask = "<token>";

// Where the pieces go, in the stream's order.
class OutputSink {
public:
    // Text for the launch log. A line of up to `whole_line` bytes comes in one call with its
    // line feed; a longer one in pieces made from at most 64 KiB of the stream each.
    virtual void log(std::string_view text) = 0;
    // The console text of a finished line.
    virtual void line(std::string text) = 0;

protected:
    ~OutputSink() = default;
};

// One stream's state between reads. Not thread-safe: one reader owns it.
class OutputLines {
public:
    // An empty token masks nothing.
    explicit OutputLines(std::string token, OutputLineLimits limits = {});

    // Takes the next bytes of the stream.
    void feed(std::string_view bytes, OutputSink& sink);

    // The stream has ended: a last line without a line feed is finished (if it has any bytes).
    void finish(OutputSink& sink);

private:
    void end_line(std::string_view rest, OutputSink& sink);
    void whole_line(std::string_view raw, OutputSink& sink);
    void pump(bool final, OutputSink& sink);
    void add_text(std::string_view text, OutputSink& sink);
    void commit_held(bool final, OutputSink& sink);
    void commit_crs(OutputSink& sink);
    void commit(std::string_view text, OutputSink& sink);
    std::string console_text(std::string text) const;

    std::string token_;
    OutputLineLimits limits_;

    std::string raw_;         // bytes of the current line not yet turned into text
    bool streaming_ = false;  // the current line is past `whole_line` and goes out in pieces
    // Only while streaming:
    std::string held_;           // text not yet written: it may end in the start of a token
    std::size_t crs_ = 0;        // carriage returns after `held_`, written only if text follows
    std::string console_;        // the first bytes of the line's text, a little past the cap
    std::size_t committed_ = 0;  // bytes of the line's text written so far
};

// The text with every occurrence of the token (left to right, not overlapping) replaced by
// "<token>"; an empty token changes nothing.
std::string mask_token(std::string text, std::string_view token);

}  // namespace kv
