#pragma once
// Helpers of the managed-server tests: a fake installation whose tools are
// small shell scripts, a clock the tests move by hand, and live processes
// that pose as servers.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

/// The manual clock, which only moves when the code under test sleeps. Each
/// sleep also writes the whole seconds passed to `secondsFile`, so that fake
/// tools can answer by the fake time.
class FakeClock : public ManualClock {
public:
    explicit FakeClock(std::filesystem::path secondsFile);
    void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override;
    long long seconds() const;

private:
    std::filesystem::path file_;
    mutable std::mutex fileMutex_;
};

/// A managed-server root whose pgsql/bin tools are shell scripts. Every
/// tool appends "<name>" to calls.log and its arguments, one a line, to
/// <name>.args.
class FakeInstallation {
public:
    FakeInstallation();
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path folder() const { return directory_.path(); }
    std::filesystem::path data() const { return root_ / "data"; }
    FakeClock& fakeClock() { return *clock_; }

    /// Writes pgsql/bin/<name> running `body` after the recording lines.
    void writeTool(std::string_view name, std::string_view body);
    /// All required files; every tool exits 0 unless rewritten.
    void installAll();
    /// data/PG_VERSION, as an initialised cluster has it.
    void initialiseCluster();
    /// Settings over this root, the fake clock and the built-in connection.
    ManagedPostgres::Settings settings() const;

    /// The tools called, in order.
    std::vector<std::string> calls() const;
    /// The arguments of the last call of a tool.
    std::vector<std::string> arguments(std::string_view tool) const;

private:
    TemporaryDirectory directory_;
    std::filesystem::path root_;
    std::shared_ptr<FakeClock> clock_;
};

/// A running child process, killed and reaped when the value goes away.
class LiveProcess {
public:
    /// Copies `executable` to `as` (when given) and starts it with `arguments`.
    LiveProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    pid_t pid() const { return pid_; }

    /// A copy of /bin/sleep at `path` running for ten minutes: to the
    /// launcher, a live "postgres" when the file is named so.
    static std::unique_ptr<LiveProcess> sleepingCopy(const std::filesystem::path& path);

private:
    pid_t pid_ = -1;
};

/// The diagnostic log's lines so far (waits for queued lines first).
std::vector<std::string> diagnosticLines();
/// How many diagnostic lines contain `fragment`.
std::size_t diagnosticCount(std::string_view fragment);

/// The thrown StageError's stage and underlying description, or fails.
struct StageFailure {
    std::string stage;
    std::string message;
    std::exception_ptr underlying;
};
StageFailure stageFailureOf(const std::function<void()>& action);

}  // namespace orvenkast::test
