#pragma once
// What every test against a real PostgreSQL 15 server (Debian's binaries)
// sets up: a skip where no such server can run, the child subreaper, roots
// and ports of its own, and the stop of every server it started, waited for
// until the postmaster is gone; a server whose test process ends without
// its TearDown is stopped by the server watchdog.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/InstalledPostgres.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

class RealPostgresTest : public ::testing::Test {
protected:
    /// Skips where no real server can run (as root, or without Debian's
    /// socket folder), or fails there under ORVENKAST_REQUIRE_POSTGRES; then
    /// makes this process the child subreaper, so that a server whose
    /// starter (pg_ctl) exits becomes our child and is reaped here once it
    /// stops, never a zombie holding its socket lock. A derived SetUp calls
    /// it first and returns when `IsSkipped()` or `HasFatalFailure()`.
    void SetUp() override;
    /// Stops every cluster given to `stopAtEnd`, the last first.
    void TearDown() override;

    /// A path for one server's root below this test's own folder (not
    /// created; every call gives another one).
    std::filesystem::path newRoot(std::string_view name);
    /// A port on 127.0.0.1 where nothing listens at the call.
    static int freePort();
    /// Stops the cluster in `dataFolder` with `pgCtl` when the test ends,
    /// whatever its outcome (see `stopServer`), and should the process end
    /// first, by a signal or a crash, has the server watchdog stop it (see
    /// ServerWatchdog.hpp): call it before the server starts. Throws
    /// std::runtime_error when the watchdog cannot be started.
    void stopAtEnd(std::filesystem::path pgCtl, std::filesystem::path dataFolder);

    /// Stops the cluster's server now: pg_ctl's fast shutdown, then a wait of
    /// up to 30 s until the postmaster named by <dataFolder>/postmaster.pid is
    /// gone (reaped when it is our child); a server that outlives the wait is
    /// a test failure. Nothing happens when that file is missing or names no
    /// live "postgres" beside `pgCtl`, so a stale or forged lock file never
    /// makes us signal another process.
    static void stopServer(const std::filesystem::path& pgCtl, const std::filesystem::path& dataFolder);

    /// A new installed server (see InstalledPostgres) in a root of its own
    /// on a free port, stopped at the end of the test. Throws as its
    /// constructor does.
    InstalledPostgres& startInstalledServer();

private:
    TemporaryDirectory directory_;
    int roots_ = 0;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> clusters_;
    std::vector<std::unique_ptr<InstalledPostgres>> installed_;
};

}  // namespace orvenkast::test
