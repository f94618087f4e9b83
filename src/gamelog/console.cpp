#include "gamelog/console.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace kv {

json console_line_json(const ConsoleLine& line) { return json{{"t", line.t}, {"lvl", line.lvl}}; }

json log_reset_payload(std::string_view title) { return json{{"title", title}}; }

json game_exit_payload(std::int32_t code, std::string_view server_key) {
    return json{{"code", code}, {"srv", server_key}};
}

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// Whether the text starts with "AT " once Unicode white space is removed from its front. Only the
// first "AT " can be where that front ends: every character before the front is white space, and
// the "A" of any earlier occurrence is not.
bool frame_line(std::string_view upper) {
    const auto at = upper.find("AT ");
    if (at == std::string_view::npos) return false;
    const std::string_view head = upper.substr(0, at + 3);
    const std::string_view trimmed = trim_unicode(head);
    return !trimmed.empty() && trimmed.data() == head.data() + at;
}

}  // namespace

std::string_view log_level(std::string_view line) {
    std::string upper(line);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (contains_any(upper, {"[SEVERE]", "[ERROR]", "[FATAL]", "EXCEPTION"}) || frame_line(upper) ||
        upper.find("CAUSED BY") != std::string::npos)
        return kLevelErr;
    if (contains_any(upper, {"[WARNING]", "[WARN]"})) return kLevelWarn;
    if (upper.find("[INFO]") != std::string::npos) return kLevelInfo;
    return kLevelOut;
}

bool ConsoleStore::append(ConsoleLine line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kCapacity) lines_.pop_front();
    lines_.push_back(std::move(line));
    ++appended_;
    return !std::exchange(delivery_scheduled_, true);
}

std::vector<ConsoleLine> ConsoleStore::take_undelivered() {
    std::lock_guard lock(mutex_);
    const auto waiting = static_cast<std::size_t>(std::min<std::uint64_t>(appended_ - delivered_, lines_.size()));
    std::vector<ConsoleLine> out(lines_.end() - static_cast<std::ptrdiff_t>(waiting), lines_.end());
    delivered_ = appended_;
    delivery_scheduled_ = false;
    return out;
}

std::vector<ConsoleLine> ConsoleStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

void ConsoleStore::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    delivered_ = appended_;
    // A delivery already queued finds nothing and ends quietly; one lost with an ended event loop
    // must not keep later lines from being scheduled.
    delivery_scheduled_ = false;
}

ConsoleStore& console_lines() {
    static ConsoleStore store;
    return store;
}

namespace {

// On the first thread: sends every line not yet sent. The shells queue each event behind what is
// already queued, so the first thread's queue holds at most one store's worth of "log" events.
void deliver_console_lines(AppHandle& app) {
    for (const auto& line : console_lines().take_undelivered()) {
        try {
            app.emit_to(console_event_target, "log", console_line_json(line));
        } catch (...) {
            // Emission errors are nobody's concern: the line stays in the store.
        }
    }
}

}  // namespace

void classify_log_line(AppHandle& app, std::string line) {
    const auto level = log_level(line);
    if (!console_lines().append(ConsoleLine{std::move(line), level})) return;
    bool posted = false;
    try {
        posted = app.post_to_main([&app] { deliver_console_lines(app); });
    } catch (...) {
    }
    // The event loop has ended: nothing will deliver; let a later line try again.
    if (!posted) console_lines().take_undelivered();
}

json console_backlog() {
    json out = json::array();
    for (const auto& line : console_lines().snapshot()) out.push_back(console_line_json(line));
    return out;
}

void reset_console(AppHandle& app, std::string_view title) {
    console_lines().clear();
    try {
        app.emit_to(console_event_target, "log-reset", log_reset_payload(title));
    } catch (...) {
    }
}

}  // namespace kv
