#pragma once
// The top-level windows of the user's desktop, each asked for its visibility, owning process and
// size only when the caller needs to know.

#include <cstdint>
#include <functional>
#include <optional>

namespace kv::platform {

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One top-level window during an enumeration; valid only inside the probe call. Each question
// asks the window system anew; a window that has gone meanwhile answers "not visible" and none.
class TopLevelWindow {
public:
    virtual bool visible() const = 0;
    // The id of the process on this machine that created the window; none when the system
    // cannot say.
    virtual std::optional<std::uint32_t> process_id() const = 0;
    virtual std::optional<WindowSize> size() const = 0;

protected:
    ~TopLevelWindow() = default;
};

// Called once per window; returns true to go on, false to stop the enumeration.
using WindowProbe = std::function<bool(const TopLevelWindow&)>;

// Hands every top-level window to the probe until it says stop. A desktop that cannot be reached
// (no display) has no windows. Blocking: run it on the pool for blocking work.
void enumerate_top_level_windows(const WindowProbe& probe);

}  // namespace kv::platform
