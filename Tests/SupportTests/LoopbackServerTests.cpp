#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

// The accept queue that the kernel keeps for the listening socket of this
// process on `port` (TCP_INFO of a listening socket reports it as
// tcpi_sacked), or no value when no such socket is found.
std::optional<unsigned> acceptQueueLimit(int port) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return std::nullopt;
    std::optional<unsigned> found;
    while (dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(folder)) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
        sockaddr_in address{};
        socklen_t addressSize = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0) continue;
        if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
        tcp_info info{};
        socklen_t infoSize = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0) found = info.tcpi_sacked;
    }
    closedir(folder);
    return found;
}

// Fifty requests at once (the launcher's start-up checks every listed
// implementation together) must all be queued: a handshake that finds the
// queue full is repeated by the client only a second later, which made
// such runs take a second longer at random.
TEST(LoopbackServer, QueuesABurstOfConnections) {
    struct Case {
        const char* name;
        test::LoopbackServer::Options options;
    };
    const Case cases[] = {
        {"http", {.scheme = test::LoopbackServer::Scheme::http}},
        {"https", {.scheme = test::LoopbackServer::Scheme::https}},
        {"many workers", {.workerThreads = 100}},
        {"another loopback address", {.address = "127.0.0.2"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const test::LoopbackServer server(row.options);
        const std::optional<unsigned> limit = acceptQueueLimit(server.port());
        ASSERT_TRUE(limit.has_value());
        EXPECT_GT(*limit, 50u);
    }
}

}  // namespace
}  // namespace orvenkast
