#pragma once
// The PostgreSQL servers that a test process starts end with it, however it
// ends. pg_ctl detaches a server from the process that starts it, and a test
// process that a signal, a crash or an abort ends runs no TearDown; so every
// cluster given to `watchServer` is also known to a watchdog: this test
// binary run again as a child (`runServerWatchdog`), in a session of its own
// so that a Ctrl+C aimed at the tests does not reach it. It reads the
// clusters from a pipe whose other end only this process holds, and once
// that pipe closes (when this process ends, whatever ends it) it stops
// every one of their servers that still runs: an immediate shutdown
// (SIGQUIT), then SIGKILL for one still running 10 s later, waited for up
// to 5 s more. Then it removes the folders it was given by
// `removeAfterExit` and exits.
//
// A server started between the start of its cluster's `pg_ctl` and the
// `watchServer` call is not watched; register the cluster before the start.
// The watchdog's stop is no substitute for the fixture's: it only runs when
// the process ends.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvenkast::test {

/// The first argument that makes a test binary run as the watchdog
/// (TestMain checks it before anything else).
inline constexpr std::string_view serverWatchdogArgument = "--orvenkast-server-watchdog";

/// The postmaster's id from the first line of <dataFolder>/postmaster.pid,
/// when that names a live (not yet ended) process that runs the "postgres"
/// beside `pgCtl`; so a stale or forged lock file never names another
/// process. Never throws.
std::optional<pid_t> runningPostmaster(const std::filesystem::path& pgCtl, const std::filesystem::path& dataFolder);

/// Makes the watchdog stop the cluster's server should this process end
/// while it runs. Starts the watchdog at the first call. Any thread. Throws
/// std::runtime_error when the watchdog cannot be started or is gone.
void watchServer(const std::filesystem::path& pgCtl, const std::filesystem::path& dataFolder);

/// For a process that is about to end by a signal: has the watchdog remove
/// `folder` once this process has ended (no thread of it can write there
/// any more) and the servers have stopped (a server's data folder must not
/// go while it runs). Starts the watchdog when none runs. False when it
/// cannot be started: the caller removes the folder itself. Any thread.
bool removeAfterExit(const std::filesystem::path& folder);

/// The watchdog's main: reads what `watchServer` and `removeAfterExit`
/// send until the pipe on its standard input closes, stops the servers and
/// removes the folders as above; 0.
int runServerWatchdog();

}  // namespace orvenkast::test
