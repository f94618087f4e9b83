#include "json_lines.hpp"

#include <iostream>
#include <mutex>

namespace kvctl {

namespace {

// Flushed at once, so that a reader of the pipe sees each event while the command still runs.
// Events come from the shell's thread and the answer from the main one: one line at a time.
void print_line(const kv::ordered_json& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line.dump(-1, ' ', false, kv::json::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace

void print_event_line(const kv::RecordedEvent& event) {
    print_line({{"event", event.name},
                {"target", event.target ? kv::ordered_json(*event.target) : kv::ordered_json(nullptr)},
                {"payload", event.payload}});
}

void print_answer_line(bool ok, const kv::json& value) {
    print_line(ok ? kv::ordered_json{{"ok", value}} : kv::ordered_json{{"err", value}});
}

}  // namespace kvctl
