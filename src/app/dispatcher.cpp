/*
 * Looks up an invocation's command by exact name and answers it through its responder. A
 * synchronous body runs inline. An asynchronous one is spawned detached on the app's executor and
 * answers when its coroutine ends. Call reads arguments by key and turns failed conversions into
 * the shell's argument error text.
 */
#include "app/dispatcher.hpp"

#include "core/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kv {

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

const json* Call::find(std::string_view key) const {
    // Arguments that are not a JSON object read as if every key were missing.
    if (!inv_.args.is_object()) return nullptr;
    auto it = inv_.args.find(key);
    return it == inv_.args.end() ? nullptr : &*it;
}

Error Call::missing(std::string_view key) const {
    return Error(argument_error_text(inv_.command, key, "missing required key " + std::string(key)));
}

Error Call::invalid(std::string_view key, const std::exception& e) const {
    // nlohmann prefixes its texts with "[json.exception.type_error.302] "; the page needs only
    // the reason.
    std::string reason = error_text(e);
    // "[json.exception.type_error.302] type must be string" becomes "type must be string"; text
    // without "] " stays whole.
    if (reason.starts_with("[json.exception.")) {
        if (auto end = reason.find("] "); end != std::string::npos) reason.erase(0, end + 2);
    }
    return Error(argument_error_text(inv_.command, key, reason));
}

void Dispatcher::add_sync(std::string name, SyncBody body) {
    // Checked first because emplace would silently keep the earlier body.
    if (commands_.contains(name)) throw Error("command " + name + " registered twice");
    commands_.emplace(std::move(name), Command{std::move(body), {}});
}

void Dispatcher::add_async(std::string name, AsyncBody body) {
    if (commands_.contains(name)) throw Error("command " + name + " registered twice");
    commands_.emplace(std::move(name), Command{{}, std::move(body)});
}

std::map<std::string, CommandKind, std::less<>> Dispatcher::table() const {
    std::map<std::string, CommandKind, std::less<>> kinds;
    for (const auto& [name, command] : commands_)
        kinds.emplace(name, command.sync ? CommandKind::sync : CommandKind::async);
    return kinds;
}

namespace {

// Parameters by value: the task owns its body and its invocation for as long as it runs.
boost::asio::awaitable<void> run_async_command(Dispatcher::AsyncBody body, Call call) {
    // The value and any exception from the body both answer through the same responder, so each
    // async invocation is answered once whichever way it ends.
    try {
        json value = co_await body(call);
        call.responder().resolve(std::move(value));
    } catch (const std::exception& e) {
        call.responder().reject(error_text(e));
    }
}

}  // namespace

bool Dispatcher::dispatch(Invocation inv) const {
    auto it = commands_.find(inv.command);
    if (it == commands_.end()) return false;
    const Command& cmd = it->second;
    if (cmd.sync) {
        Call call(std::move(inv));
        try {
            call.responder().resolve(cmd.sync(call));
        } catch (const std::exception& e) {
            call.responder().reject(error_text(e));
        }
        return true;
    }
    // The task handle is dropped: nothing can abort a command once started.
    AppHandle& app = *inv.app;
    // app is bound beforehand because co_spawn's arguments are evaluated in unspecified order, and
    // reading inv.app here could follow the move into Call.
    boost::asio::co_spawn(app.runtime().executor(), run_async_command(cmd.async, Call(std::move(inv))),
                          boost::asio::detached);
    return true;
}

}  // namespace kv
