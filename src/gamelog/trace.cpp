/*
 * Formats timed trace lines and guards the current trace file with one mutex: open swaps in a new
 * file and restarts the clock, and each write times its line from that restart.
 */
#include "gamelog/trace.hpp"


namespace kv {

std::string trace_line(std::int64_t elapsed_ms, std::string_view message) {
    std::string line = std::to_string(elapsed_ms);
    // Pads to 7 columns: 1234 gains three leading spaces; longer numbers stay whole.
    if (line.size() < 7) line.insert(0, 7 - line.size(), ' ');
    line += " мс  ";
    line += message;
    line += '\n';
    return line;
}

bool TraceSlot::open(const std::filesystem::path& file) {
    // Opened outside the lock so writers never wait on fopen; a failed open still replaces, and
    // closes, the previous file.
    std::unique_ptr<std::FILE, CloseFile> opened(std::fopen(file.c_str(), "wb"));
    std::lock_guard lock(mutex_);
    file_ = std::move(opened);
    opened_at_ = std::chrono::steady_clock::now();
    return file_ != nullptr;
}

void TraceSlot::write(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_at_);
    const std::string line = trace_line(elapsed.count(), message);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

bool TraceSlot::is_open() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

TraceSlot& trace_slot() {
    static TraceSlot slot;
    return slot;
}

void trace(std::string_view message) { trace_slot().write(message); }

}  // namespace kv
