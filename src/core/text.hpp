#pragma once
// Text helpers shared by every module. All strings are UTF-8 unless a name says otherwise.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Removes Unicode White_Space characters from both ends (U+0020, U+0009..U+000D, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// Invalid UTF-8 is never treated as white space.
std::string_view trim_unicode(std::string_view text);

// ASCII-only case folding: letters A-Z become a-z, every other byte stays as it is.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// The text in small letters: the full Unicode lower-case mapping (UnicodeData and the
// unconditional SpecialCasing entries, so "İ" becomes "i" and a combining dot above), with a
// capital sigma that ends a word written as the final "ς". The same for every user: no locale
// is consulted. Bytes that are not valid UTF-8 stay as they are.
std::string text_lower(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at `pos` (1 to 4), or 0 when the bytes there
// are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Appends a code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(char32_t code_point, std::string& out);

// Well-formed UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A decimal unsigned 16-bit number: one optional leading "+", then one or more ASCII digits
// (leading zeros allowed), value at most 65535. Anything else gives none.
std::optional<unsigned short> parse_port(std::string_view text);

}  // namespace kv
