#include "devserver/devserver.hpp"

#include "core/error.hpp"
#include "devserver/answers.hpp"
#include "proto/frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <charconv>
#include <fstream>
#include <limits>
#include <thread>

namespace kv::devserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// A head announcing more than 1 MiB gets the connection closed with nothing sent.
constexpr std::uint64_t kMaxPayload = 1 << 20;  // requests are small; anything larger is dropped
// File bodies are read and sent in pieces of this size, and each piece still passes the Outbox
// limits.
constexpr std::size_t kFileChunk = 256 * 1024;

// Sends the answer bytes while applying the byte-count faults of one answer.
class Outbox {
public:
    Outbox(tcp::socket& socket, const Fault& fault) : socket_(socket), fault_(fault) {
        // The limit is the smaller of the two counts, or the maximum when neither is set; with
        // close_after 100 and stall_after 50 it is 50, and stalled() then holds.
        limit_ = std::min(fault.close_after.value_or(std::numeric_limits<std::uint64_t>::max()),
                          fault.stall_after.value_or(std::numeric_limits<std::uint64_t>::max()));
    }

    // False once the answer must stop (a fault's byte count reached, or the peer is gone).
    asio::awaitable<bool> send(const char* data, std::size_t size) {
        while (size > 0) {
            if (sent_ >= limit_) co_return false;
            // Each write is cut to what is left before the limit; with a limit of 12, 9 bytes sent
            // and 20 bytes asked, only 3 go out.
            std::size_t n = std::min<std::uint64_t>(size, limit_ - sent_);
            if (fault_.drip_bytes > 0) n = std::min(n, fault_.drip_bytes);
            auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(data, n), kAsTuple);
            if (ec) co_return false;
            sent_ += written;
            data += written;
            size -= written;
            // The pause happens only while dripping; an error of the timer is ignored.
            if (fault_.drip_bytes > 0 && fault_.drip_pause.count() > 0) {
                asio::steady_timer timer(socket_.get_executor(), fault_.drip_pause);
                co_await timer.async_wait(kAsTuple);
            }
        }
        // A send that ends exactly on the limit returns false, so the caller skips its next part;
        // close-after=9 sends the 9-byte header and no body.
        co_return sent_ < limit_;
    }

    // Only stall_after makes a connection stalled; reaching a close_after limit alone leads to the
    // shutdown.
    bool stalled() const { return fault_.stall_after && sent_ >= *fault_.stall_after; }

private:
    tcp::socket& socket_;
    const Fault& fault_;
    std::uint64_t limit_;
    std::uint64_t sent_ = 0;
};

bool matches(const Fault& fault, proto::RequestKind kind, std::string_view payload) {
    // With neither path nor tag set, the fault matches every request; a tag fault also needs a
    // payload whose tag parses.
    if (fault.path && (kind != proto::RequestKind::file || payload != *fault.path)) return false;
    if (fault.tag) {
        if (kind != proto::RequestKind::tagged) return false;
        const auto tagged = split_tagged(payload);
        if (!tagged || tagged->first != *fault.tag) return false;
    }
    return true;
}

template <class T>
T number(std::string_view text, std::string_view item) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters such as "12ms" are rejected, and so is a minus sign for the unsigned
    // kinds.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        throw Error("неверное число в «" + std::string(item) + "»");
    return value;
}

}  // namespace

// Each pass takes one key=value item up to the next comma; "refuse" takes everything after it,
// commas included, so "tag=3,refuse=a,b" gives tag 3 and the text "a,b".
Fault parse_fault(std::string_view spec) {
    Fault fault;
    while (!spec.empty()) {
        const auto eq = spec.find('=');
        if (eq == std::string_view::npos) throw Error("неверный сбой: " + std::string(spec));
        const std::string_view key = spec.substr(0, eq);
        std::string_view rest = spec.substr(eq + 1);
        if (key == "refuse") {
            fault.refuse = std::string(rest);
            break;
        }
        const auto comma = rest.find(',');
        const std::string_view value = rest.substr(0, comma);
        // When there is no further comma the spec becomes empty and the loop ends after this item.
        spec = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (key == "path") fault.path = std::string(value);
        else if (key == "tag") fault.tag = number<unsigned>(value, key);
        else if (key == "delay") fault.delay = std::chrono::milliseconds(number<std::int64_t>(value, key));
        else if (key == "length") fault.length = number<std::int64_t>(value, key);
        else if (key == "close-after") fault.close_after = number<std::uint64_t>(value, key);
        else if (key == "stall-after") fault.stall_after = number<std::uint64_t>(value, key);
        else if (key == "drip") {
            // "drip=64/10" gives pieces of 64 bytes with 10 ms between them.
            const auto slash = value.find('/');
            if (slash == std::string_view::npos) throw Error("неверный сбой: drip=BYTES/MS");
            fault.drip_bytes = number<std::size_t>(value.substr(0, slash), key);
            fault.drip_pause = std::chrono::milliseconds(number<std::int64_t>(value.substr(slash + 1), key));
        } else {
            throw Error("неизвестный сбой: " + std::string(key));
        }
    }
    return fault;
}

struct DevServer::Impl {
    explicit Impl(Options options)
        : answers(options.root, options.servers_file, options.users_file, options.launcher_file),
          acceptor(io),
          faults(std::move(options.faults)) {
        tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), options.port);
        boost::system::error_code ec;
        acceptor.open(where.protocol(), ec);
        // Each step runs only if the ones before it succeeded, so the first error is the one
        // reported, together with the port.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(where, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) throw Error::system(ec).context("не удалось открыть порт " + std::to_string(options.port));
        // With port 0 this reads back the port the system picked.
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(), asio::detached);
        // The thread is started last, so a throw above leaves no thread to join.
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // Stopping io makes run() return, and the join must come before the members that the
        // coroutines use are destroyed.
        io.stop();
        thread.join();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kAsTuple);
            if (ec) {
                // An aborted accept means the acceptor is closing and ends the loop; any other
                // accept error is skipped and the loop accepts again.
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    // The fault is returned as a copy, so set_faults may replace the vector while an answer is
    // still being sent; a default Fault, which changes nothing, is returned when none matches.
    Fault fault_for(proto::RequestKind kind, std::string_view payload) {
        std::lock_guard lock(faults_mutex);
        for (const auto& fault : faults)
            if (matches(fault, kind, payload)) return fault;
        return {};
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);

        unsigned char head[10];
        if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(head), kAsTuple); ec) co_return;
        std::uint64_t length = 0;
        // Bytes 2 to 9 hold the payload length big-endian; the bytes 00 00 00 00 00 00 01 00 give
        // 256.
        for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
        if (head[0] != proto::kRequestLead || length > kMaxPayload) co_return;
        std::string payload(length, '\0');
        if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(payload), kAsTuple); ec) co_return;
        // Counted only once the whole payload has arrived; a short read returns above without
        // counting.
        ++requests;

        const auto kind = static_cast<proto::RequestKind>(head[1]);
        const Fault fault = fault_for(kind, payload);
        if (fault.delay.count() > 0) {
            asio::steady_timer timer(io, fault.delay);
            co_await timer.async_wait(kAsTuple);
        }

        Answer answer;
        // A refusal replaces whatever the request would have got, file or tagged alike.
        if (fault.refuse) {
            answer = {1, *fault.refuse, std::nullopt};
        } else if (kind == proto::RequestKind::file) {
            answer = answers.file(payload);
        } else if (kind == proto::RequestKind::tagged) {
            const auto tagged = split_tagged(payload);
            answer = tagged ? answers.tagged(tagged->first, tagged->second)
                            : Answer{1, "неверный запрос", std::nullopt};
        } else {
            answer = {1, "неизвестный вид запроса", std::nullopt};
        }

        Outbox out(socket, fault);
        co_await send_answer(out, answer, fault);
        // The socket is read until the peer closes or fails, and whatever it sends is discarded.
        if (out.stalled()) {
            // Hold the connection open, sending nothing, until the client gives up.
            char sink[256];
            for (;;) {
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAsTuple);
                if (ec) break;
            }
        }
        // Errors are ignored here because the peer may already be gone.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    asio::awaitable<void> send_answer(Outbox& out, const Answer& answer, const Fault& fault) {
        std::ifstream file;
        std::uint64_t size = answer.text.size();
        if (answer.file) {
            file.open(*answer.file, std::ios::binary);
            std::error_code ec;
            size = std::filesystem::file_size(*answer.file, ec);
            // A missing or unsizable file is answered with status 1 under the same byte limits,
            // but without the length fault.
            if (!file || ec) {
                const std::string text = "File not found";
                const auto header = proto::encode_reply_header({1, static_cast<std::int64_t>(text.size())});
                if (co_await out.send(reinterpret_cast<const char*>(header.data()), header.size()))
                    co_await out.send(text.data(), text.size());
                co_return;
            }
        }
        const auto header = proto::encode_reply_header(
            {answer.status, fault.length.value_or(static_cast<std::int64_t>(size))});
        if (!answer.file) {
            // One write for a text answer: one segment, one wake-up of the client.
            std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
            bytes += answer.text;
            co_await out.send(bytes.data(), bytes.size());
            co_return;
        }
        if (!co_await out.send(reinterpret_cast<const char*>(header.data()), header.size())) co_return;
        std::vector<char> chunk(kFileChunk);
        while (file) {
            file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto n = static_cast<std::size_t>(file.gcount());
            // The last partial read sets failbit, but its gcount bytes are still sent before the
            // loop ends; a count of 0 means end of file.
            if (n == 0 || !co_await out.send(chunk.data(), n)) break;
        }
    }

    // A concurrency hint of 1 matches the single thread that runs io.
    asio::io_context io{1};
    Answers answers;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    // Guards faults between set_faults on the caller's thread and fault_for on the server thread.
    std::mutex faults_mutex;
    std::vector<Fault> faults;
    std::atomic<std::uint64_t> requests{0};
    std::thread thread;
};

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DevServer::~DevServer() = default;

std::uint16_t DevServer::port() const { return impl_->port; }

void DevServer::set_faults(std::vector<Fault> faults) {
    std::lock_guard lock(impl_->faults_mutex);
    impl_->faults = std::move(faults);
}

// Work posted on this executor runs on the server thread, among the connections.
boost::asio::any_io_executor DevServer::executor() const { return impl_->io.get_executor(); }

std::uint64_t DevServer::requests() const { return impl_->requests.load(); }

}  // namespace kv::devserver
