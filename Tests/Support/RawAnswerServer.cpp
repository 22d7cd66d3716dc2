/*
 * Serves canned bytes from one background thread that takes connections one after another. The
 * constructor has the port bound and listening before that thread starts, so a client can connect
 * at once. Waits are polls of at most 50 ms, after which the loops look at stopping_ again; that
 * lets the destructor join the thread even while a client stays silent.
 */
#include "Support/RawAnswerServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace orvenkast::test {

RawAnswerServer::RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("RawAnswerServer: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, which makes the kernel choose a free one; getsockname then writes
    // the chosen port back into address. On failure the listener is closed by hand, because no
    // destructor runs for an object whose constructor throws.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("RawAnswerServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawAnswerServer::~RawAnswerServer() {
    stopping_ = true;
    // Join before the close: the thread still polls and accepts on listener_, and a closed
    // descriptor's number can be given to another file.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

URL RawAnswerServer::url(std::string_view pathAndQuery) const {
    return URL::fromTrusted("http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery));
}

void RawAnswerServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
        ++connections_;
    }
}

void RawAnswerServer::answer(int connection) {
    // The head of the request, so that the client is not answered before
    // it has sent it (an early close could read as a reset).
    std::string head;
    char buffer[4096];
    // The whole head is searched after each read, so a blank line split between two reads is
    // found. The size is checked before a read: a head of 65535 bytes still takes up to 4096 more.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024 && !stopping_) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t sent = 0; sent < answer_.size() && !stopping_;) {
        pollfd writable{connection, POLLOUT, 0};
        if (::poll(&writable, 1, 50) <= 0) continue;
        // The socket itself is blocking, so without MSG_DONTWAIT a large answer to a client that
        // does not read could hold the thread past stopping_. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE.
        const ssize_t n =
            ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;  // the client gave up
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
    // Let the client read to the end before the close can reset the line.
    while (!stopping_) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 50) == 0) continue;
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
}

}  // namespace orvenkast::test
