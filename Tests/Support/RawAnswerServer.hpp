#pragma once
// A TCP server on 127.0.0.1 and an ephemeral port that answers every
// connection with the same bytes, whatever they are: for the answers no HTTP
// server library would send (a reply that is not HTTP at all, a header block
// of megabytes, two Content-Length fields that disagree). Every other
// loopback server of the tests is a `LoopbackServer`.
//
// Each connection: the request's head is read (up to its blank line, or
// 64 KiB), the answer written, and the connection closed. A client that
// gives up early simply ends the write. The destructor stops the server.

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "Foundation/URL.hpp"

namespace orvenkast::test {

class RawAnswerServer {
public:
    /// Listening when the constructor returns; throws std::runtime_error
    /// when no port can be bound.
    explicit RawAnswerServer(std::string answer);
    ~RawAnswerServer();
    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;

    /// "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    URL url(std::string_view pathAndQuery) const;
    /// How many connections were answered so far.
    int connections() const { return connections_.load(); }

private:
    void serve();
    void answer(int connection);

    std::string answer_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace orvenkast::test
