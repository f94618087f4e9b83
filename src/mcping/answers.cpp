#include "mcping/answers.hpp"

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace kv {

namespace {

// Reads a status text as it streams past and keeps only "/players/online" and
// "/players/max"; every other member, however large or deep, is checked and dropped.
class StatusReader final : public JsonDepthReceiver {
public:
    void key(std::string& key) override {
        if (depth() == 1) top_key_ = std::move(key);
        else if (depth() == 2 && players_) count_key_ = std::move(key);
    }
    void string(std::string&) override { put(std::nullopt); }
    // An integer in the signed 64-bit range; a fraction, an exponent or a number the library
    // could not hold counts as no number.
    void number(const JsonNumber& value) override { put(value.to_int64()); }
    void boolean(bool) override { put(std::nullopt); }
    void null() override { put(std::nullopt); }

    std::optional<PlayerCounts> counts() const {
        if (!top_is_object() || !players_ || !players_->online || !*players_->online) return std::nullopt;
        return PlayerCounts{**players_->online, players_->max ? players_->max->value_or(0) : 0};
    }

private:
    // Each count is absent, present but not a fitting integer (none), or that integer.
    using Count = std::optional<std::optional<std::int64_t>>;
    struct Players {
        Count online;
        Count max;
    };

    void container(bool object) override {
        put(std::nullopt);
        if (depth() == 1 && object && top_key_ == "players") players_.emplace();
    }

    // A value at the place of "players" or of one of its counts; the last of repeated keys
    // stands, as the plain parser would have it.
    void put(std::optional<std::int64_t> number) {
        if (!top_is_object()) return;
        if (depth() == 1 && top_key_ == "players") players_.reset();
        if (depth() != 2 || !players_ || top_key_ != "players") return;
        if (count_key_ == "online") players_->online = number;
        else if (count_key_ == "max") players_->max = number;
    }

    std::string top_key_;
    std::string count_key_;
    std::optional<Players> players_;  // the last "players" when it is an object
};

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

constexpr std::string_view kSection = "\u00A7";
constexpr std::string_view kNul{"\0", 1};

}  // namespace

std::optional<PlayerCounts> status_counts(std::string_view json_text) {
    StatusReader reader;
    try {
        read_json(json_text, reader);
    } catch (const Error&) {
        return std::nullopt;
    }
    return reader.counts();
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
