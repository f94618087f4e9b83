/*
 * All text handling here is built on one UTF-8 decoder, decode_one. Trimming, validation, lossy
 * repair and lower-casing all step by its lengths and treat its -1 as an invalid subpart.
 * Lower-casing finds code points by binary search in kLowerRuns and the range tables of
 * text_lower_table.inc, and searches kSpecialLower linearly for results given as UTF-8 strings.
 * The cased and case-ignorable ranges choose the form of sigma. Port parsing and ASCII folding
 * need no decoding.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace kv {

namespace {

// Decodes one well-formed UTF-8 sequence at `pos`. Returns its length and sets `cp`,
// or returns the length of the maximal ill-formed subpart (at least 1) and sets `cp` to -1.
// The bounds per lead byte follow the Unicode well-formed byte sequence table, so overlongs,
// surrogates and values above U+10FFFF are all rejected at the first impossible byte.
std::size_t decode_one(std::string_view s, std::size_t pos, std::int32_t& cp) {
    // pos must be below s.size(); every caller loops only while that holds.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    cp = -1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // lo and hi bound the second byte only and reset to 80..BF after it. This is how E0 (A0..BF,
    // else overlong), ED (80..9F, else a surrogate), F0 and F4 are narrowed: E0 80 ends at i=1 and
    // returns 1.
    unsigned char lo = 0x80, hi = 0xBF;
    std::int32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Leads 80..C1 and F5..FF start no well-formed sequence and make a one-byte invalid
        // subpart.
        return 1;
    }
    for (std::size_t i = 1; i < len; ++i) {
        // A sequence cut off by the end returns the bytes seen: E2 82 as the last two bytes gives
        // 2.
        if (pos + i >= s.size()) return i;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (b < lo || b > hi) return i;
        lo = 0x80;
        hi = 0xBF;
        // C3 A9 builds (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return len;
}

// The -1 of an invalid subpart matches no case, so trim_unicode keeps such bytes.
bool is_white_space(std::int32_t cp) {
    switch (cp) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
    }
}

struct LowerRun {
    char32_t first;
    std::uint16_t count;   // code points first, first + stride, ... (count of them)
    std::uint8_t stride;
    std::int32_t delta;    // each maps to itself + delta
};
struct SpecialLower {
    char32_t code;
    const char* lower;  // UTF-8
};
struct CodeRange {
    char32_t first, last;
};

#include "core/text_lower_table.inc"

// Takes the last run whose first is at or below cp and maps cp only if it lies on that run's
// stride within count. A run {first 0x100, count 3, stride 2, delta 1} maps 0x102 to 0x103 and
// leaves 0x101 and 0x106 alone. kLowerRuns must be sorted by first.
char32_t simple_lower(char32_t cp) {
    const auto* run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                       [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (run == std::begin(kLowerRuns)) return cp;
    --run;
    const char32_t offset = cp - run->first;
    if (offset % run->stride != 0 || offset / run->stride >= run->count) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], std::int32_t cp) {
    if (cp < 0) return false;
    const auto* range = std::upper_bound(std::begin(ranges), std::end(ranges), static_cast<char32_t>(cp),
                                         [](char32_t c, const CodeRange& r) { return c < r.first; });
    // upper_bound needs ranges sorted by first; the range just before its result is the only one
    // that can hold cp.
    return range != std::begin(ranges) && static_cast<char32_t>(cp) <= (range - 1)->last;
}

// Encodes alike to the public append_utf8 below; the (out, cp) argument order selects this one,
// which text_lower uses.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kCapitalSigma = 0x03A3;

// Whether, past any case-ignorable characters, the next character is a cased one. An invalid
// byte (-1) is neither, so it ends the look.
template <typename It>
bool cased_past_ignorables(It begin, It end) {
    // Called forward from the code after a sigma, and with reverse iterators backward from the
    // code before it. The first code that is not case-ignorable decides, and running out gives
    // false.
    for (It it = begin; it != end; ++it)
        if (!in_ranges(kCaseIgnorableRanges, *it)) return in_ranges(kCasedRanges, *it);
    return false;
}

// Bytes of multi-byte sequences are never in A..Z, so UTF-8 passes through unchanged.
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    // begin starts past the end and end at 0, so empty or all-white-space text leaves begin >= end
    // and gives an empty view. Otherwise they span the first to the last other code: two spaces,
    // ab, then a tab gives begin 2, end 4.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::int32_t cp;
        const std::size_t len = decode_one(text, pos, cp);
        if (!is_white_space(cp)) {
            begin = std::min(begin, pos);
            end = pos + len;
        }
        pos += len;
    }
    if (begin >= end) return {};
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower_char);
    return out;
}

std::string text_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<std::int32_t> codes;  // decoded only once a capital sigma needs its neighbours
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += ascii_lower_char(static_cast<char>(byte));
            ++pos;
            continue;
        }
        std::int32_t cp;
        const std::size_t len = decode_one(text, pos, cp);
        if (cp < 0) {
            out.append(text.substr(pos, len));
        } else if (cp == static_cast<std::int32_t>(kCapitalSigma)) {
            // At the first capital sigma the whole text is decoded once into start offsets and
            // codes (-1 for invalid subparts), and every later sigma in the same call reuses them.
            if (codes.empty()) {
                for (std::size_t at = 0; at < text.size();) {
                    std::int32_t code;
                    starts.push_back(at);
                    at += decode_one(text, at, code);
                    codes.push_back(code);
                }
            }
            // The main loop and this decoding step by the same lengths (ASCII is 1 either way), so
            // pos is always one of starts and lower_bound gives its exact index.
            const auto here = static_cast<std::size_t>(
                std::lower_bound(starts.begin(), starts.end(), pos) - starts.begin());
            // rbegin() + (size - here) points at codes[here - 1]. The sigma is final when, past
            // case-ignorables, a cased code comes before it and none after. ΟΔΟΣ, with Ο before
            // and the text's end after, gives ς; a Σ that begins the text gives σ.
            const bool final_sigma =
                cased_past_ignorables(codes.rbegin() + static_cast<std::ptrdiff_t>(codes.size() - here), codes.rend()) &&
                !cased_past_ignorables(codes.begin() + static_cast<std::ptrdiff_t>(here + 1), codes.end());
            out += final_sigma ? "\u03C2" : "\u03C3";
        } else {
            // A kSpecialLower entry wins over simple_lower's per-code mapping.
            const auto special = std::find_if(std::begin(kSpecialLower), std::end(kSpecialLower),
                                              [&](const SpecialLower& s) { return s.code == static_cast<char32_t>(cp); });
            if (special != std::end(kSpecialLower)) out += special->lower;
            else append_utf8(out, simple_lower(static_cast<char32_t>(cp)));
        }
        pos += len;
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::int32_t cp;
        pos += decode_one(bytes, pos, cp);
        if (cp < 0) return false;
    }
    return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    std::int32_t cp;
    const std::size_t len = decode_one(bytes, pos, cp);
    return cp < 0 ? 0 : len;
}

// 0x20AC becomes E2 82 AC: 0x2 in the lead, then the 6-bit groups 0x02 and 0x2C, each under 0x80.
void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::int32_t cp;
        const std::size_t len = decode_one(bytes, pos, cp);
        // Each maximal invalid subpart gives one U+FFFD. F0 9F 41 becomes EF BF BD 41, since
        // decode_one rejects 41 at i=2 and returns 2.
        if (cp < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(pos, len));
        pos += len;
    }
    return out;
}

std::optional<unsigned short> parse_port(std::string_view text) {
    // A lone + leaves the text empty, which gives none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps value under 655360, so no digit string overflows: 65536
        // fails at its last digit, while 007 gives 7.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

}  // namespace kv
