#pragma once
// A loopback port that is bound but never listens: every connection to it is refused at once.
// Web views in tests take it as their proxy, so the pages' outside addresses go nowhere and no
// name is looked up: nothing a test starts leaves the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kv::test {

class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("no refusing port");
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // The port as a proxy address, "http://127.0.0.1:PORT".
    const std::string& url() const { return url_; }

private:
    int fd_;
    std::string url_;
};

}  // namespace kv::test
