#pragma once
// One command call from a page: its name, its argument object, the calling window, and the
// means to answer it exactly once.

#include "core/json.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace kv {

class AppHandle;

// The answer to a page: a JSON value, or an error text that rejects the page's promise.
struct CommandAnswer {
    bool ok = true;
    json value;  // the result when ok, else a JSON string with the error text

    static CommandAnswer success(json v) { return {true, std::move(v)}; }
    static CommandAnswer failure(std::string text) { return {false, json(std::move(text))}; }
    bool operator==(const CommandAnswer&) const = default;
    // {"ok": value} or {"err": text}, as the pages receive it; for logs and test messages.
    friend std::ostream& operator<<(std::ostream& out, const CommandAnswer& a) {
        return out << (a.ok ? json{{"ok", a.value}} : json{{"err", a.value}}).dump();
    }
};

// Answers one invocation exactly once. Copies share the same call; the first answer wins and
// later ones are ignored. When the last copy goes away unanswered (a task that was dropped),
// the page gets an error instead of a promise that never settles. Thread-safe.
class Responder {
public:
    using Sink = std::function<void(CommandAnswer)>;

    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(json value) const { answer(CommandAnswer::success(std::move(value))); }
    void reject(std::string text) const { answer(CommandAnswer::failure(std::move(text))); }
    // True when this call was answered now, false when it had been answered already.
    bool answer(CommandAnswer a) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command;
    json args = json::object();
    std::string window;  // the calling window's label
    AppHandle* app = nullptr;
    Responder responder;
};

// The application's handler of every invocation: true when it takes the call (and answers it),
// false when the name is not one of its commands (the shell answers). Called on the first thread.
using CommandHandler = std::function<bool(Invocation)>;

// The texts of the shell's own refusals.
std::string command_not_found_text(const std::string& command);

// Hands an invocation to the application when its window may call commands at all; otherwise,
// or when the application does not know the name, answers with the not-found error.
// On the first thread.
void deliver_invocation(const std::set<std::string, std::less<>>& command_windows,
                        const CommandHandler& handler, Invocation inv);

}  // namespace kv
