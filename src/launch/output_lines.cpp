#include "launch/output_lines.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace kv {

namespace {

constexpr std::size_t kSlice = 64 << 10;  // stream bytes turned into text at a time while streaming

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes at the end are the start of a UTF-8 sequence that later bytes may complete.
// Cutting before them never splits what a conversion of the whole would treat as one sequence.
std::size_t incomplete_tail(std::string_view bytes) {
    std::size_t back = 0;
    while (back < 3 && back < bytes.size() &&
           is_continuation(static_cast<unsigned char>(bytes[bytes.size() - 1 - back])))
        ++back;
    if (back == bytes.size()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
    return back + 1 < length ? back + 1 : 0;
}

std::string to_text(std::string_view bytes) {
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::string(bytes) : utf8_lossy(bytes);
}

// Appends the text to `out` with every occurrence of the token masked, up to the end of the last
// one; returns where that end is in the text (0 when there is none).
std::size_t append_masked(std::string& out, std::string_view text, std::string_view token) {
    std::size_t from = 0;
    for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
        out.append(text.substr(from, at - from));
        out += kTokenMask;
        from = at + token.size();
    }
    return from;
}

}  // namespace

std::string mask_token(std::string text, std::string_view token) {
    if (token.empty() || text.find(token) == std::string::npos) return text;
    std::string out;
    const std::size_t from = append_masked(out, text, token);
    out.append(text, from);
    return out;
}

OutputLines::OutputLines(std::string token, OutputLineLimits limits) : token_(std::move(token)), limits_(limits) {}

void OutputLines::feed(std::string_view bytes, OutputSink& sink) {
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            raw_.append(bytes);
            if (streaming_ || raw_.size() > limits_.whole_line) {
                streaming_ = true;
                pump(false, sink);
            }
            return;
        }
        end_line(bytes.substr(0, lf), sink);
        bytes.remove_prefix(lf + 1);
    }
}

void OutputLines::finish(OutputSink& sink) {
    if (streaming_ || !raw_.empty()) end_line({}, sink);
}

void OutputLines::end_line(std::string_view rest, OutputSink& sink) {
    if (!streaming_ && raw_.size() + rest.size() <= limits_.whole_line) {
        if (raw_.empty()) {
            whole_line(rest, sink);
        } else {
            raw_.append(rest);
            whole_line(raw_, sink);
            raw_.clear();
        }
        return;
    }
    raw_.append(rest);
    streaming_ = true;
    pump(true, sink);
    crs_ = 0;  // they ended the line
    commit_held(true, sink);
    sink.log("\n");
    sink.line(console_text(std::move(console_)));
    streaming_ = false;
    console_.clear();
    committed_ = 0;
    raw_ = std::string();  // give back what the long line took
}

void OutputLines::whole_line(std::string_view raw, OutputSink& sink) {
    std::string text = to_text(raw);
    text.erase(text.find_last_not_of('\r') + 1);  // npos + 1 == 0: a line of only CRs is empty
    text = mask_token(std::move(text), token_);
    text += '\n';
    sink.log(text);
    text.pop_back();
    sink.line(console_text(std::move(text)));
}

// Turns the raw bytes into text in slices, keeping back (unless final) a sequence that the next
// bytes may complete.
void OutputLines::pump(bool final, OutputSink& sink) {
    const std::string_view raw = raw_;
    const std::size_t end = raw.size() - (final ? 0 : incomplete_tail(raw));
    for (std::size_t pos = 0; pos < end;) {
        std::size_t n = std::min(end - pos, kSlice);
        if (pos + n < end) n -= incomplete_tail(raw.substr(pos, n));
        add_text(to_text(raw.substr(pos, n)), sink);
        pos += n;
    }
    raw_.erase(0, end);
}

// Carriage returns at the end of what has come so far may be the line's last characters, which
// are dropped; they are counted, not kept, and written only once other text follows them.
void OutputLines::add_text(std::string_view text, OutputSink& sink) {
    const auto last = text.find_last_not_of('\r');
    if (last == std::string_view::npos) {
        crs_ += text.size();
        return;
    }
    if (crs_ > 0) commit_crs(sink);
    held_.append(text.substr(0, last + 1));
    crs_ = text.size() - last - 1;
    commit_held(false, sink);
}

void OutputLines::commit_crs(OutputSink& sink) {
    commit_held(true, sink);  // no token spans a carriage return
    const std::string chunk(std::min(crs_, kSlice), '\r');
    while (crs_ > 0) {
        const std::size_t n = std::min(crs_, kSlice);
        commit(std::string_view(chunk).substr(0, n), sink);
        crs_ -= n;
    }
}

// Writes the held text with the token masked, keeping back (unless final) the end that may be the
// start of a token the next text completes.
void OutputLines::commit_held(bool final, OutputSink& sink) {
    if (token_.empty()) {
        commit(held_, sink);
        held_.clear();
        return;
    }
    std::string out;
    const std::size_t from = append_masked(out, held_, token_);
    const std::size_t keep = final ? 0 : std::min(held_.size() - from, token_.size() - 1);
    out.append(held_, from, held_.size() - from - keep);
    held_.erase(0, held_.size() - keep);
    commit(out, sink);
}

void OutputLines::commit(std::string_view text, OutputSink& sink) {
    if (text.empty()) return;
    sink.log(text);
    const std::size_t room = limits_.console_line + 4;  // enough to find a character boundary
    if (console_.size() < room) console_.append(text.substr(0, room - console_.size()));
    committed_ += text.size();
}

std::string OutputLines::console_text(std::string text) const {
    if (text.size() <= limits_.console_line) return text;
    std::size_t n = limits_.console_line;
    while (n > 0 && is_continuation(static_cast<unsigned char>(text[n]))) --n;
    text.resize(n);
    text += kCutMark;
    return text;
}

}  // namespace kv
