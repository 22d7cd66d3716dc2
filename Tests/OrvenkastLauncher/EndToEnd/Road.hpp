#pragma once
// The road of one start, in process: the view model over the real Java
// runtime, the real client files and the real ERP client runs, against the
// loopback download server (the Java package is the fake client), the ERP
// stand-in (its release is the fake client's scenario and a library with a
// blank in its name) and, for a managed implementation, a real managed
// PostgreSQL server of the test's own. The services this road does not
// take (self-update, remote support, snapshots, branch change, migration)
// are the view-model tests' fakes. Pauses use the real timer with the
// timing cut to milliseconds.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast::test {

class Road {
public:
    /// `resources`: the bundle's resources folder the client's command line
    /// looks in; none: outside a bundle.
    explicit Road(std::optional<std::filesystem::path> resources = std::nullopt);
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    /// Publishes the client (its jar holds `scenario`) and "lib/a b.jar".
    void publish(const nlohmann::json& scenario);
    /// The same files, put straight into the environment's ERP folder.
    void install(const nlohmann::json& scenario, const std::string& environment = "PROD");

    /// The view model's settings over the real runtime, files and client,
    /// `postgres` (a fake when none) and the ERP address resolving to the
    /// stand-in with `source`.
    LauncherViewModel::Settings settings(std::shared_ptr<ManagedServer> postgres = nullptr,
                                         ErpAddress::Source source = ErpAddress::Source::implementationName);

    /// The installed jar of an environment.
    static std::filesystem::path jar(const std::string& environment = "PROD");
    /// The fake client's record of its runs: one JSON object per run.
    std::vector<nlohmann::json> runs(const std::string& environment = "PROD") const;
    /// Ends every client still running from this road's runs, by its id.
    void endClients(const std::string& environment = "PROD");

    /// The status texts a model showed, recorded from its change signal.
    void record(LauncherViewModel& model);
    const std::vector<std::string>& statusHistory() const { return history_; }
    /// Whether `expected` appears in the history in this order (other texts
    /// may come between).
    bool showedInOrder(const std::vector<std::string>& expected) const;

    TemporaryDirectory temporary;
    TemporaryDirectory published;
    LoopbackServer downloads;
    ErpServerStandIn erp;
    std::unique_ptr<JavaRuntime> java;
    std::unique_ptr<ApplicationFiles> files;
    JavaClient::Settings clientSettings;
    std::shared_ptr<FakeSelfUpdater> updater = std::make_shared<FakeSelfUpdater>();
    std::shared_ptr<FakeRustDesk> rustDesk = std::make_shared<FakeRustDesk>();
    std::shared_ptr<FakeSnapshots> snapshots = std::make_shared<FakeSnapshots>();
    std::shared_ptr<FakeBranchChange> branchChange = std::make_shared<FakeBranchChange>();
    std::shared_ptr<FakeMigration> migration = std::make_shared<FakeMigration>();
    std::shared_ptr<FakeManagedPostgres> noServer = std::make_shared<FakeManagedPostgres>();
    int quits = 0;

private:
    std::vector<std::string> history_;
};

/// The view model's timing with every pause cut to milliseconds.
LauncherViewModel::Timing quickTiming();

}  // namespace orvenkast::test
