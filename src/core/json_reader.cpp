/*
 * Reads a JSON text in one pass, with a loop rather than recursion, and reports each key, scalar
 * and container edge to a JsonReceiver in text order. Reader::run alternates between reading a
 * value and expecting a comma or the closer of the innermost container, whose kind sits at the
 * back of open_. Strings and keys are decoded into one reused buffer_ that the receiver may take
 * from. Numbers are checked for grammar only and passed on as their text in a JsonNumber, whose
 * converters judge range later. Every error goes through fail, which throws kv::Error with a line
 * and column.
 */
#include "core/json_reader.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace kv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where the first significant digit of a decimal number sits: the power of ten of that digit.
// Only its sign matters (a number out of the double range is either huge or tiny), so the
// exponent is clamped instead of overflowing.
long long leading_power_of_ten(std::string_view text) {
    // A leading '-' plays no part in the power.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    long long power = 0;
    bool found = false;
    long long integer_digits = 0;
    long long fraction_position = 0;
    // Leading zeros are passed over; each digit after the first nonzero one adds a power, so "120"
    // gives power 2.
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (found) ++integer_digits;
        else if (text[i] != '0') found = true;
    }
    if (found) power = integer_digits;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            ++fraction_position;
            // With no nonzero digit before the point, the first one in the fraction sets the
            // power: "0.005" gives -3.
            if (!found && text[i] != '0') {
                found = true;
                power = -fraction_position;
            }
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        long long exponent = 0;
        // Clamping keeps the sum with `power` far from overflow; "1e400" gives 400 and "0.001e2"
        // gives -1.
        for (; i < text.size() && is_digit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
        power += negative ? -exponent : exponent;
    }
    return power;
}

// Reads one text without recursion. Each open container is one bit of `open_` (object or
// array), so a text of any depth costs at most an eighth of its length.
class Reader {
public:
    Reader(std::string_view text, JsonReceiver& receiver) : text_(text), receiver_(receiver) {}

    void run() {
        // The library would skip a byte-order mark silently; a text that carries one is not
        // one JSON value.
        if (text_.starts_with("\xEF\xBB\xBF")) fail("a byte-order mark is not allowed");
        skip_white_space();
        bool want_value = true;
        for (;;) {
            // False means a container opened and is not empty; for an object, read_value has
            // already read its first key and colon.
            if (want_value && !read_value()) continue;  // a container opened: its first value next
            want_value = false;
            skip_white_space();
            if (open_.empty()) {
                // The top value is complete; only the white space skipped above may follow it.
                if (pos_ != text_.size()) fail(unexpected("end of input"));
                return;
            }
            const bool in_object = open_.back();
            if (at_end()) fail(unexpected(in_object ? "',' or '}'" : "',' or ']'"));
            const char c = text_[pos_];
            if (c == ',') {
                ++pos_;
                skip_white_space();
                // After a comma in an object the key comes first, so "{\"a\":1,}" fails in
                // read_key and "[1,]" fails in read_value.
                if (in_object) read_key();
                want_value = true;
            } else if (c == (in_object ? '}' : ']')) {
                ++pos_;
                // Popped before the receiver hears of the end, so open_ matches the text if the
                // receiver throws.
                open_.pop_back();
                if (in_object) receiver_.end_object();
                else receiver_.end_array();
            } else {
                fail(unexpected(in_object ? "',' or '}'" : "',' or ']'"));
            }
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }

    void skip_white_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Only these four bytes count as white space; anything else is an error in the
            // caller's context.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // Reads a scalar, or opens a container; false when an open container waits for its
    // first value.
    bool read_value() {
        if (at_end()) fail(unexpected("a value"));
        switch (text_[pos_]) {
        case '{':
            ++pos_;
            open_.push_back(true);
            receiver_.begin_object();
            skip_white_space();
            // An empty container closes at once and counts as a finished value, so run expects a
            // comma or closer next.
            if (!at_end() && text_[pos_] == '}') {
                ++pos_;
                open_.pop_back();
                receiver_.end_object();
                return true;
            }
            read_key();
            return false;
        case '[':
            ++pos_;
            open_.push_back(false);
            receiver_.begin_array();
            skip_white_space();
            if (!at_end() && text_[pos_] == ']') {
                ++pos_;
                open_.pop_back();
                receiver_.end_array();
                return true;
            }
            return false;
        case '"':
            read_string();
            // read_string clears buffer_ before the next string, so what the receiver leaves in it
            // does not matter.
            receiver_.string(buffer_);
            return true;
        case 't':
            // "trueX" passes here; run then fails on the 'X'.
            read_literal("true");
            receiver_.boolean(true);
            return true;
        case 'f':
            read_literal("false");
            receiver_.boolean(false);
            return true;
        case 'n':
            read_literal("null");
            receiver_.null();
            return true;
        default:
            // A leading '+' or '.' is not a number and falls to the error below.
            if (text_[pos_] == '-' || is_digit(text_[pos_])) {
                read_number();
                return true;
            }
            fail(unexpected("a value"));
        }
    }

    // A key, its colon and the white space before its value.
    void read_key() {
        if (at_end() || text_[pos_] != '"') fail(unexpected("a key"));
        read_string();
        receiver_.key(buffer_);
        skip_white_space();
        if (at_end() || text_[pos_] != ':') fail(unexpected("':'"));
        ++pos_;
        skip_white_space();
    }

    void read_literal(std::string_view word) {
        // Near the end substr yields fewer bytes, so the comparison fails instead of reading past
        // the text.
        if (text_.substr(pos_, word.size()) != word) fail("invalid literal");
        pos_ += word.size();
    }

    void read_number() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        if (at_end() || !is_digit(text_[pos_])) fail("invalid number: a digit must follow '-'");
        // A leading zero stands alone: in "01" the number is "0" and run fails on the '1'.
        if (text_[pos_] == '0') ++pos_;
        else skip_digits();
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            if (at_end() || !is_digit(text_[pos_])) fail("invalid number: a digit must follow '.'");
            skip_digits();
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (at_end() || !is_digit(text_[pos_])) fail("invalid number: the exponent needs a digit");
            skip_digits();
        }
        // The JsonNumber views text_ itself, so it is valid only while the text is.
        receiver_.number(JsonNumber(text_.substr(start, pos_ - start)));
    }

    void skip_digits() {
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }

    // Decodes the string at the quote into buffer_.
    void read_string() {
        buffer_.clear();
        ++pos_;
        for (;;) {
            // Plain bytes are copied in runs, up to the next quote, backslash or control byte.
            const std::size_t run = pos_;
            while (pos_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[pos_]);
                if (c >= 0x80) {
                    const std::size_t length = utf8_sequence_length(text_, pos_);
                    // A zero length means the bytes at pos_ do not form a valid UTF-8 sequence.
                    if (length == 0) fail("invalid UTF-8 in a string");
                    pos_ += length;
                } else if (c >= 0x20 && c != '"' && c != '\\') {
                    ++pos_;
                } else {
                    break;
                }
            }
            buffer_.append(text_.substr(run, pos_ - run));
            if (at_end()) fail("unexpected end of input in a string");
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return;
            }
            // Only a raw byte below 0x20 can reach here.
            if (c != '\\') fail("a control character in a string must be escaped");
            read_escape();
        }
    }

    void read_escape() {
        ++pos_;
        if (at_end()) fail("unexpected end of input in a string");
        const char c = text_[pos_++];
        switch (c) {
        case '"': buffer_ += '"'; return;
        case '\\': buffer_ += '\\'; return;
        case '/': buffer_ += '/'; return;
        case 'b': buffer_ += '\b'; return;
        case 'f': buffer_ += '\f'; return;
        case 'n': buffer_ += '\n'; return;
        case 'r': buffer_ += '\r'; return;
        case 't': buffer_ += '\t'; return;
        case 'u': break;
        default:
            // Steps back so the reported column points at the letter after the backslash.
            --pos_;
            fail("invalid escape in a string");
        }
        char32_t unit = read_hex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail("a low surrogate without its high half");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") fail("a high surrogate without its low half");
            pos_ += 2;
            const char32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without its low half");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(unit, buffer_);
    }

    char32_t read_hex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // at_end is checked first so a truncated escape fails instead of reading past the
            // text.
            const int digit = at_end() ? -1 : hex_value(text_[pos_]);
            if (digit < 0) fail("\\u must be followed by four hexadecimal digits");
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    }

    std::string unexpected(std::string_view expected) const {
        if (at_end()) return "unexpected end of input; expected " + std::string(expected);
        const auto c = static_cast<unsigned char>(text_[pos_]);
        std::string found;
        // Printable ASCII is shown quoted; any other byte in hex, so a tab shows as "byte 0x09".
        if (c >= 0x20 && c < 0x7F) {
            found = std::string("'") + static_cast<char>(c) + "'";
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            found = std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
        }
        return "unexpected " + found + "; expected " + std::string(expected);
    }

    [[noreturn]] void fail(const std::string& what) const {
        const std::size_t at = std::min(pos_, text_.size());
        const std::string_view before = text_.substr(0, at);
        const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        const std::size_t line_start = before.rfind('\n');
        const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
        throw Error("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
    }

    std::string_view text_;
    JsonReceiver& receiver_;
    std::size_t pos_ = 0;
    std::vector<bool> open_;  // true: object
    std::string buffer_;
};

}  // namespace

// "-0" counts as an integer; "1.0" and "1e5" do not.
bool JsonNumber::is_integer() const { return text_.find_first_of(".eE") == std::string_view::npos; }

std::optional<std::int64_t> JsonNumber::to_int64() const {
    if (!is_integer()) return std::nullopt;
    std::int64_t value = 0;
    // from_chars reports values outside int64 as an error, so those give none too.
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    if (ec != std::errc{} || end != text_.data() + text_.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> JsonNumber::to_uint64() const {
    // Negative integers, "-0" among them, are left to to_int64.
    if (!is_integer() || text_.starts_with('-')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    if (ec != std::errc{} || end != text_.data() + text_.size()) return std::nullopt;
    return value;
}

std::optional<double> JsonNumber::to_double() const {
    double value = 0;
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    if (ec == std::errc{} && end == text_.data() + text_.size()) return value;
    // Any error other than out of range means the text as a whole does not parse as a double.
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range with a positive leading power means too large ("1e400" gives none); otherwise
    // too small ("-1e-400" gives -0.0).
    if (leading_power_of_ten(text_) > 0) return std::nullopt;
    return text_.starts_with('-') ? -0.0 : 0.0;
}

void read_json(std::string_view text, JsonReceiver& receiver) { Reader(text, receiver).run(); }

}  // namespace kv
