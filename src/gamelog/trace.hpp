#pragma once
// The per-play trace log: one timed line per step of a play, written from any thread.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kv {

// The file name of the trace log inside the data folder's "logs" folder.
inline constexpr std::string_view kTraceFileName = "launcher-trace.log";

// One line: the milliseconds right-aligned in 7 columns (wider numbers are not cut),
// " мс  ", the message and a line break.
std::string trace_line(std::int64_t elapsed_ms, std::string_view message);

// The open trace file of the latest play and the instant it was opened, or nothing.
// Thread-safe: every member may be called from any thread; the lock is held for one write.
class TraceSlot {
public:
    // Creates (truncates) the file and starts its clock, closing the previous file. When the
    // file cannot be created the slot stays empty until the next open. Returns whether it opened.
    bool open(const std::filesystem::path& file);

    // Writes one line when a file is open; does nothing otherwise. Never fails: a write error is
    // dropped. The line reaches the file before this returns.
    void write(std::string_view message);

    bool is_open() const;

private:
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, CloseFile> file_;
    std::chrono::steady_clock::time_point opened_at_;
};

// The process-wide slot. Each play opens it anew; lines after a play still go to that play's
// file until the next play opens its own.
TraceSlot& trace_slot();

// Writes a line to the process-wide trace log; nothing while no play has opened it.
void trace(std::string_view message);

}  // namespace kv
