#include "Support/ServerWatchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Process/ChildSpawn.hpp"
#include "Process/ProcessInspector.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the pipe carries: records of fields that each end in a NUL byte,
//   "server" <pg_ctl> <data folder>    or    "remove" <folder>
constexpr std::string_view kServerRecord = "server";
constexpr std::string_view kRemoveRecord = "remove";

std::string field(std::string_view text) {
    std::string out(text);
    out += '\0';
    return out;
}

/// The write end of the watchdog's pipe, shared by every thread of the
/// process. Never destroyed: a thread may still watch a server during exit.
struct WatchdogPipe {
    std::mutex mutex;
    UniqueFd pipe;
};

WatchdogPipe& watchdogPipe() {
    static auto* shared = new WatchdogPipe;
    return *shared;
}

/// Starts the watchdog with its standard input on a new pipe and keeps the
/// write end (close-on-exec, so no other child holds it open). Call with
/// the pipe's lock held.
void startWatchdog(WatchdogPipe& shared) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the server watchdog");
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const auto self = ProcessInspector::executablePath(::getpid());
    if (!self) throw std::runtime_error("the test binary's own path is unknown");
    ChildSpawnRequest request;
    request.executable = *self;
    request.arguments = {std::string(serverWatchdogArgument)};
    request.standardInput = readEnd.get();
    request.standardError = STDERR_FILENO;
    // Never reaped here: it ends after this process, or with it.
    (void)spawnChild(request);
    shared.pipe = std::move(writeEnd);
}

void send(WatchdogPipe& shared, const std::string& record) {
    if (tryWriteAll(shared.pipe.get(), record) != 0) throw std::runtime_error("the server watchdog is gone");
}

struct WatchedServer {
    pid_t pid;
    fs::path executable;
};

bool hasEnded(const WatchedServer& server) {
    // A process that has ended but is not reaped yet has no executable.
    return ProcessInspector::executablePath(server.pid) != server.executable;
}

/// Sends `signalNumber` to every server that still runs, then waits up to
/// `limit` until all have ended; the ones still running.
std::vector<WatchedServer> signalAndWait(std::vector<WatchedServer> servers, int signalNumber,
                                         std::chrono::milliseconds limit) {
    for (const WatchedServer& server : servers) {
        if (!hasEnded(server)) ::kill(server.pid, signalNumber);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::erase_if(servers, hasEnded);
        if (servers.empty() || std::chrono::steady_clock::now() >= deadline) return servers;
        std::this_thread::sleep_for(20ms);
    }
}

/// The server program beside `pgCtl`, as the kernel names a process's executable.
std::optional<fs::path> serverProgram(const fs::path& pgCtl) {
    std::error_code error;
    const fs::path tools = fs::weakly_canonical(pgCtl.parent_path(), error);
    if (error) return std::nullopt;
    return tools / "postgres";
}

}  // namespace

std::optional<pid_t> runningPostmaster(const fs::path& pgCtl, const fs::path& dataFolder) {
    const auto lines = test::lines(readFile(dataFolder / "postmaster.pid"));
    if (lines.empty()) return std::nullopt;
    const auto pid = text::toInteger<pid_t>(lines.front());
    if (!pid || *pid <= 0) return std::nullopt;
    const auto program = serverProgram(pgCtl);
    if (!program || ProcessInspector::executablePath(*pid) != *program) return std::nullopt;
    return pid;
}

void watchServer(const fs::path& pgCtl, const fs::path& dataFolder) {
    WatchdogPipe& shared = watchdogPipe();
    std::lock_guard lock(shared.mutex);
    if (!shared.pipe) startWatchdog(shared);
    send(shared, field(kServerRecord) + field(pgCtl.string()) + field(dataFolder.string()));
}

bool removeAfterExit(const fs::path& folder) {
    WatchdogPipe& shared = watchdogPipe();
    std::lock_guard lock(shared.mutex);
    try {
        if (!shared.pipe) startWatchdog(shared);
        send(shared, field(kRemoveRecord) + field(folder.string()));
    } catch (const std::exception&) {
        return false;
    }
    // The pipe stays open: it closes when the process has ended.
    return true;
}

int runServerWatchdog() {
    // Out of the test's process group and session: the Ctrl+C that ends the
    // test must leave its watchdog to do its work.
    ::setsid();
    // Its report of a server that would not end must not end it before the
    // folders go, should no one read its standard error any more.
    ::signal(SIGPIPE, SIG_IGN);
    std::string input;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            input.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }

    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = input.find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(input.substr(start, end - start));
    }
    std::vector<WatchedServer> servers;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == kServerRecord && i + 2 < fields.size()) {
            const fs::path pgCtl = fields[i + 1];
            const auto program = serverProgram(pgCtl);
            if (const auto pid = runningPostmaster(pgCtl, fields[i + 2]); pid && program) {
                servers.push_back({*pid, *program});
            }
            i += 2;
        } else if (fields[i] == kRemoveRecord && i + 1 < fields.size()) {
            folders.emplace_back(fields[i + 1]);
            i += 1;
        }
    }

    servers = signalAndWait(std::move(servers), SIGQUIT, 10s);
    servers = signalAndWait(std::move(servers), SIGKILL, 5s);
    for (const WatchedServer& server : servers) {
        const std::string line = "server watchdog: the PostgreSQL server " + text::fromInteger(server.pid) +
                                 " did not end\n";
        (void)tryWriteAll(STDERR_FILENO, line);
    }
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    return 0;
}

}  // namespace orvenkast::test
