#pragma once
// What every snapshot test starts from: a running managed server, the ERP
// stand-in with its snapshot routes, the implementation "acme" (branch 1,
// database "acme_1"), a scripted bearer source, free space through the
// settings, grouped numbers pinned to ",".

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Models/ImplementationKey.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/Launcher/ErpDatabases.hpp"
#include "Support/Launcher/ManagedServerTest.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

/// A bearer source that answers `first` until a forced refresh, and
/// `refreshed` from then on; it counts what it was asked.
class ScriptedBearer {
public:
    std::string first = "A";
    std::string refreshed = "B";

    SnapshotService::BearerSource source();
    int invalidations() const { return invalidations_; }
    int forcedRefreshes() const { return forced_; }

private:
    std::atomic<int> invalidations_{0};
    std::atomic<int> forced_{0};
    std::atomic<bool> refreshedOnce_{false};
};

using Route = ErpSnapshotRoutes::Route;

class SnapshotFixture : public ManagedServerTest {
protected:
    void SetUp() override;

    /// Settings over this test's server, stand-in, bearer and free space.
    SnapshotService::Settings settings();
    SnapshotService service() { return SnapshotService(settings()); }

    /// Writes the implementation's configuration: "branch" = `branch`.
    void configureBranch(const std::string& branch = "1");
    /// The local branch database with these contents (dropped first).
    void makeLocal(const ErpData& data) { databases().create(database_, data); }
    /// Publishes a snapshot made of `data` on the stand-in; returns the archive.
    std::filesystem::path publish(const ErpData& data, std::int64_t databaseBytes = 1 << 20);
    /// A plain dump of `data`, as a file of this test.
    std::filesystem::path dumpOf(const ErpData& data);

    ErpDatabases& databases() { return *databases_; }
    ErpSnapshotRoutes& routes() { return erp_->snapshots(); }
    ErpServerStandIn& erp() { return *erp_; }

    /// Names of the cluster's databases that begin "ovsnap_" or "ovprev_".
    std::vector<std::string> restoreLeftovers();
    /// Everything in the data folder's snapshots folder (names).
    std::vector<std::string> snapshotFiles();
    /// How many diagnostic lines contain `fragment`.
    std::size_t diagnosticCount(std::string_view fragment);

    const ImplementationKey key_{"acme", "Acme", "PROD"};
    const std::string database_ = "acme_1";
    ScriptedBearer bearer_;
    std::optional<std::int64_t> freeSpace_;
    StatusRecorder status_;
    TemporaryDirectory files_;

private:
    std::unique_ptr<TemporaryDirectory> published_;
    std::unique_ptr<ErpServerStandIn> erp_;
    std::unique_ptr<ErpDatabases> databases_;
    int archives_ = 0;
};

/// "ERP-shaped data" with a marker and `sent` sent transactions.
ErpData erpData(std::string marker, std::int64_t sent = 50, std::int64_t pending = 0);

}  // namespace orvenkast::test
