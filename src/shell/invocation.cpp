/*
 * Responder copies share one State holding the sink and an answered flag; answer and the State
 * destructor both exchange that flag, so the sink is called at most once per call.
 */
#include "shell/invocation.hpp"

#include <atomic>

namespace kv {

struct Responder::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
        // Runs when the last copy goes away; if nothing answered yet, the page gets a failure
        // instead of waiting forever.
        if (!answered.exchange(true) && sink)
            sink(CommandAnswer::failure("the command ended without an answer"));
    }
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

bool Responder::answer(CommandAnswer a) const {
    // A default-constructed Responder has no state and never answers.
    if (!state_ || state_->answered.exchange(true)) return false;
    if (state_->sink) state_->sink(std::move(a));
    return true;
}

std::string command_not_found_text(const std::string& command) {
    return "command " + command + " not found";
}

void deliver_invocation(const std::set<std::string, std::less<>>& command_windows,
                        const CommandHandler& handler, Invocation inv) {
    if (!command_windows.contains(inv.window) || !handler) {
        inv.responder.reject(command_not_found_text(inv.command));
        return;
    }
    // Copied before inv is moved into the handler, so a false return can still reject by name; if
    // the handler already answered, that reject is ignored.
    Responder responder = inv.responder;
    std::string name = inv.command;
    if (!handler(std::move(inv))) responder.reject(command_not_found_text(name));
}

}  // namespace kv
