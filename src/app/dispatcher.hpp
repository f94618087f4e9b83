#pragma once
// The command dispatcher: the one handler the shell calls for every command a page invokes.
//
// A table from exact, case-sensitive command name to body. A synchronous body runs inside
// `dispatch` on the first thread; an asynchronous one runs as a task on the async run time and
// answers when it ends. Either way each invocation is answered exactly once: with the body's
// value, with the shell's argument error, or with the body's error text (the whole chain).
// Bodies read all their arguments before they act, so an argument error means the body did
// nothing. Modules register their own commands; the table is filled before the shell starts and is
// read-only afterwards.

#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The shell's own argument error: names the key and the command.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

// One invocation as a body sees it: the caller's window, the application handle and the
// page's arguments read by key.
class Call {
public:
    explicit Call(Invocation inv) : inv_(std::move(inv)) {}

    AppHandle& app() const { return *inv_.app; }
    const std::string& window() const { return inv_.window; }
    const std::string& command() const { return inv_.command; }
    const json& args() const { return inv_.args; }
    const Responder& responder() const { return inv_.responder; }

    // The argument under `key` as T. Throws kv::Error with the argument error when the key is
    // missing or its value does not convert.
    template <class T>
    T arg(std::string_view key) const {
        const json* v = find(key);
        if (!v) throw missing(key);
        return convert<T>(key, *v);
    }

    // The argument under `key` read by `read`, a record reader that throws on what it refuses
    // (its text becomes the reason of the argument error).
    template <class Read>
    auto arg_read(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>())) {
        const json* v = find(key);
        if (!v) throw missing(key);
        try {
            return read(*v);
        } catch (const std::exception& e) {
            throw invalid(key, e);
        }
    }

    // The argument under `key` as T; none when it is missing or null.
    template <class T>
    std::optional<T> optional_arg(std::string_view key) const {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

private:
    const json* find(std::string_view key) const;
    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, const std::exception& e) const;

    template <class T>
    T convert(std::string_view key, const json& v) const {
        try {
            return v.get<T>();
        } catch (const std::exception& e) {
            throw invalid(key, e);
        }
    }

    Invocation inv_;
};

enum class CommandKind { sync, async };

class Dispatcher {
public:
    using SyncBody = std::function<json(Call&)>;
    using AsyncBody = std::function<boost::asio::awaitable<json>(Call&)>;

    // Registers a command; a name registered twice is a programming fault (throws kv::Error).
    void add_sync(std::string name, SyncBody body);
    void add_async(std::string name, AsyncBody body);

    bool contains(std::string_view name) const { return commands_.contains(name); }
    // Every registered name with its kind, in name order.
    std::map<std::string, CommandKind, std::less<>> table() const;

    // Takes the invocation when its name is registered (true) and answers it once; false
    // otherwise, leaving the answer to the shell. On the first thread.
    bool dispatch(Invocation inv) const;

private:
    struct Command {
        SyncBody sync;
        AsyncBody async;
    };
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace kv
