#include "mcping/answers.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace kv {

namespace {

std::optional<std::int64_t> as_int64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            fields.push_back(text);
            return fields;
        }
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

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

constexpr std::string_view kSection = "\u00A7";
constexpr std::string_view kNul{"\0", 1};

}  // namespace

std::optional<PlayerCounts> status_counts(std::string_view json_text) {
    const auto doc = parse_json(json_text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto players = doc->find("players");
    if (players == doc->end() || !players->is_object()) return std::nullopt;
    const auto online = players->find("online");
    if (online == players->end()) return std::nullopt;
    const auto online_count = as_int64(*online);
    if (!online_count) return std::nullopt;
    const auto max = players->find("max");
    const auto max_count = max == players->end() ? std::nullopt : as_int64(*max);
    return PlayerCounts{*online_count, max_count.value_or(0)};
}

std::string utf16be_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00), out);
                ++i;
                continue;
            }
        }
        append_utf8(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u}, out);
    }
    return out;
}

std::optional<std::int64_t> parse_count(std::string_view field) {
    field = trim_unicode(field);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) return std::nullopt;
    for (char c : field)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude as unsigned so that the most negative value is accepted too.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), magnitude);
    if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<PlayerCounts> legacy_counts(std::string_view text) {
    std::optional<std::string_view> online_field;
    std::optional<std::string_view> max_field;
    if (text.starts_with(kSection)) {
        const auto fields = split(text, kNul);
        if (fields.size() > 4) online_field = fields[4];
        if (fields.size() > 5) max_field = fields[5];
    } else {
        const auto fields = split(text, kSection);
        if (fields.size() >= 2) {
            online_field = fields[fields.size() - 2];
            max_field = fields.back();
        }
    }
    if (!online_field) return std::nullopt;
    const auto online = parse_count(*online_field);
    if (!online) return std::nullopt;
    const auto max = max_field ? parse_count(*max_field) : std::nullopt;
    return PlayerCounts{*online, max.value_or(0)};
}

}  // namespace kv
