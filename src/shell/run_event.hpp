#pragma once
// Events of the shell's run loop and the answer the application gives to them.

#include <optional>

namespace kv {

struct RunEvent {
    enum class Kind {
        ready,           // the loop runs and the setup hook has made the first window
        exit_requested,  // someone asked the loop to end; the answer may refuse it
    };
    Kind kind = Kind::ready;
    // For exit_requested: the code of an explicit exit; none when the last window went away.
    std::optional<int> exit_code;
};

// What the application's run-event handler decides. Only an exit request can be refused.
enum class RunDecision { proceed, prevent_exit };

}  // namespace kv
