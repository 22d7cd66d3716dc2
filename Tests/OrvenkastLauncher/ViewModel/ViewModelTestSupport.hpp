#pragma once
// What the view-model tests share: the QCoreApplication of the test process
// and its event loop, fakes of the services where a test must hold, fail or
// count what the real ones do, and a fixture that makes a view model over them, the manual
// timers and a real implementation store in the test's data folder.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Models/Implementation.hpp"
#include "Support/ManualTimers.hpp"
#include "Support/TestSupport.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast::test {

/// The process's QCoreApplication, made at the first call (no display).
QCoreApplication& qtCore();

/// Runs the main thread's event loop until `done` answers true; false when
/// `limit` passed first.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
/// Runs it until every posted call is delivered and no worker runs, three
/// checks in a row.
void settle(std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Awaits a task from outside any coroutine: runs the event loop until it
/// ends and hands back its result.
template <typename T>
mainthread::Task<> awaitInto(mainthread::Task<T> task, std::optional<T>* result) {
    T value = co_await task;
    *result = std::move(value);
}
inline mainthread::Task<> awaitInto(mainthread::Task<> task, bool* done) {
    co_await task;
    *done = true;
}
template <typename T>
T finish(mainthread::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<T> result;
    auto waiter = awaitInto(std::move(task), &result);
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }, limit)) << "the task did not end";
    return result ? std::move(*result) : T{};
}
inline void finish(mainthread::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    bool done = false;
    auto waiter = awaitInto(std::move(task), &done);
    EXPECT_TRUE(runUntil([&] { return done; }, limit)) << "the task did not end";
}

/// Holds worker threads until the test opens it.
class Gate {
public:
    /// Blocks until open (or, with a stop token, until a stop is requested:
    /// then throws CancellationError).
    void wait(std::stop_token stop = {});
    /// Blocks until open, at most `limit`; false when the limit came first
    /// (for a wait that must not hang a test that fails).
    bool waitFor(std::chrono::milliseconds limit);
    void open();
    /// How many are waiting now.
    int waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// --- Fakes ---

class FakeJavaRuntime : public JavaInstallation {
public:
    /// Run by each `ensure` on the worker thread (after the call is counted).
    std::function<void(const StatusCallback&, std::stop_token)> onEnsure;
    std::filesystem::path home{"/opt/orvenkast/java/jdk1.8.0_202"};
    std::atomic<int> ensureCalls{0};

    void ensure(const StatusCallback& status, std::stop_token stop) override;
    std::filesystem::path javaHome() const override { return home; }
};

class FakeManagedPostgres : public ManagedServer {
public:
    std::function<void(const StatusCallback&, std::stop_token)> onEnsure;
    std::atomic<bool> ready{true};
    std::atomic<int> ensureCalls{0};
    mutable std::atomic<int> readyCalls{0};

    void ensure(const StatusCallback& status, std::stop_token stop) override;
    bool isReady() const override;
};

class FakeApplicationFiles : public ClientFiles {
public:
    /// The jar of an environment; none: no jar.
    std::function<std::optional<std::filesystem::path>(const std::string& environment)> jarOf =
        [](const std::string&) { return std::optional<std::filesystem::path>("/erp/target/orvenkast-erp-client.jar"); };
    std::function<ApplicationFiles::Outcome(const ImplementationKey&, const StatusCallback&)> onSync =
        [](const ImplementationKey&, const StatusCallback&) { return ApplicationFiles::Outcome::unchanged(); };

    std::optional<std::filesystem::path> jar(const ImplementationKey& key) const override { return jarOf(key.environment); }
    bool hasRunnableApplication(const ImplementationKey& key) const override { return jar(key).has_value(); }
    ApplicationFiles::Outcome sync(const ImplementationKey& key, const StatusCallback& status,
                                   std::stop_token stop) const override;
    /// The names of the synced keys, in order.
    std::vector<std::string> synced() const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> synced_;
};

class FakeSelfUpdater : public LauncherUpdate {
public:
    std::function<SelfUpdater::Outcome(const StatusCallback&)> onUpdate = [](const StatusCallback&) {
        return SelfUpdater::Outcome::upToDate();
    };
    std::atomic<bool> moves{false};
    mutable std::atomic<int> cleanUps{0};
    mutable std::atomic<int> updates{0};
    mutable std::atomic<int> moveChecks{0};

    void cleanUpPreviousVersion() const override { ++cleanUps; }
    SelfUpdater::Outcome update(const StatusCallback& status, std::stop_token) const override {
        ++updates;
        return onUpdate(status);
    }
    bool moveToInstalledLocationIfNeeded() const override {
        ++moveChecks;
        return moves.load();
    }
    /// The bundles `relaunch` was asked to open (main thread).
    mutable std::vector<std::filesystem::path> relaunches;
    void relaunch(const std::filesystem::path& bundle) const override { relaunches.push_back(bundle); }
};

/// One run of the client, as the fake clients saw it.
struct ClientRun {
    bool setup = false;
    ImplementationKey key;
    std::filesystem::path jar;
    Environment environment;
    std::chrono::milliseconds limit{0};
};

class FakeClients : public ClientRuns {
public:
    std::function<JavaClient::SetupResult()> onSetup = [] {
        return JavaClient::SetupResult{JavaClient::Termination{42, false}, ""};
    };
    /// The n-th launch gets the n-th result; the last repeats. Running by default.
    std::vector<JavaClient::LaunchResult> launches;

    SetupResult runBranchSetup(const Run& run, std::chrono::milliseconds timeout, std::stop_token stop) const override;
    LaunchResult launch(const Run& run, std::chrono::milliseconds window) const override;
    std::vector<ClientRun> runs() const;
    std::size_t launchCount() const;

    static JavaClient::LaunchResult running() { return {JavaClient::LaunchResult::Running{4242}}; }
    static JavaClient::LaunchResult exited(int code, std::string summary = "", bool bySignal = false) {
        return {JavaClient::LaunchResult::Exited{JavaClient::Termination{code, bySignal}, std::move(summary)}};
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<ClientRun> runs_;
    mutable std::size_t launchCount_ = 0;
};

class FakeRustDesk : public RemoteSupportEnrollment {
public:
    std::function<void(const std::string&, const StatusCallback&)> onEnroll;
    std::atomic<bool> configured{false};
    /// How many times `isEnrolled` was read.
    mutable std::atomic<int> configuredReads{0};

    void enroll(std::string_view token, const StatusCallback& status, std::stop_token stop) const override;
    bool isEnrolled() const override {
        ++configuredReads;
        return configured.load();
    }
    std::vector<std::string> tokens() const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> tokens_;
};

class FakeSnapshots : public BranchSnapshots {
public:
    std::function<bool(const ImplementationKey&, const StatusCallback&)> onInstallationChange =
        [](const ImplementationKey&, const StatusCallback&) { return false; };
    std::function<bool(const ImplementationKey&, const StatusCallback&)> onApply =
        [](const ImplementationKey&, const StatusCallback&) { return false; };
    std::atomic<bool> exists{true};

    bool restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                     std::stop_token stop) override;
    bool applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token stop) override;
    bool localDatabaseExists(const ImplementationKey& key) override;
    /// "installation <name>", "apply <name>", "exists <name>" in call order.
    std::vector<std::string> calls() const;

private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakeBranchChange : public BranchDatabaseReuse {
public:
    std::optional<std::string> reuseMessage;
    mutable std::atomic<int> reuseCalls{0};

    std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey&) const noexcept override {
        ++reuseCalls;
        return reuseMessage;
    }
};

class FakeMigration : public DatabaseMigration {
public:
    std::function<void(const ImplementationKey&, MigrationSource, const std::optional<std::filesystem::path>&,
                       const std::string&, const StatusCallback&)>
        onMigrate;
    std::function<void(const ImplementationKey&, const ManualPostgresConnection&)> onSaveManual;
    std::filesystem::path log{"/data/.orvenkast/migration-errors.log"};

    void migrate(const ImplementationKey& key, MigrationSource source, const std::optional<std::filesystem::path>& sqlFile,
                 std::string_view confirmation, const StatusCallback& status, std::stop_token stop) override;
    void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) const override;
    void markCompleted(const ImplementationKey& key) const noexcept override;
    std::string logFailure(const ImplementationKey& key, std::string_view stage,
                           const std::exception_ptr& error) const noexcept override;
    std::filesystem::path errorLog() const override { return log; }
    /// "migrate <name> <source> <confirmation>", "manual <name>", "completed <name>", "failure <name> <stage>".
    std::vector<std::string> calls() const;

private:
    void record(std::string call) const;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

/// A service that the test or its fixture owns and that outlives every
/// view model and dialog given it.
template <typename Service>
std::shared_ptr<Service> borrowed(Service& service) {
    return std::shared_ptr<Service>(&service, [](Service*) {});
}

/// The real branch-change service over a portal address where nothing
/// answers: the dialogs of these tests get it, and none of them files a
/// request.
std::shared_ptr<const BranchChangeService> branchChangeWithoutPortal();

/// Writes exactly these entries into an implementation's config.json.
void writeConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries);

/// A LoopbackServer-free ERP address: every implementation resolves to this
/// URL with this source.
std::function<ErpAddress::Resolution(std::string_view, std::string_view)> resolvingTo(const URL& url,
                                                                                      ErpAddress::Source source);
/// The implementation check over `erpAddress`, with the built-in limits.
std::shared_ptr<const ImplementationCheck> checkResolving(
    std::function<ErpAddress::Resolution(std::string_view, std::string_view)> erpAddress);
/// The same, every implementation resolving to `base` with `source`.
std::shared_ptr<const ImplementationCheck> checkAt(const URL& base,
                                                   ErpAddress::Source source = ErpAddress::Source::implementationName);

/// The fixture of the view-model tests.
class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The settings over this fixture's fakes, timers and a real store of
    /// the test's data folder.
    LauncherViewModel::Settings settings();
    /// A view model over `settings()` (or the given ones), whose status
    /// texts are recorded in `statusHistory`.
    LauncherViewModel& makeModel(std::vector<std::string> arguments = {"OrvenkastLauncher"});
    LauncherViewModel& makeModel(LauncherViewModel::Settings settings,
                                 std::vector<std::string> arguments = {"OrvenkastLauncher"});

    /// An implementation (not listed anywhere yet).
    static std::shared_ptr<Implementation> implementation(const std::string& name, const std::string& environment = "PROD",
                                                          DatabaseMode mode = DatabaseMode::noDatabase);
    /// Stores this list as implementations.json.
    void storeList(const ImplementationStore::List& list);
    /// Lists implementations in the model, ready, as after the verification.
    void listReady(const ImplementationStore::List& list);
    /// Writes "branch" (and other entries) into an implementation's config.json.
    static void writeConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        test::writeConfig(name, entries);
    }

    /// Runs a task to its end, letting every pause it asks for pass at once.
    template <typename T>
    T finishPassingTime(mainthread::Task<T> task) {
        std::optional<T> result;
        auto waiter = awaitInto(std::move(task), &result);
        EXPECT_TRUE(runUntil([&] {
            if (timers.pending() > 0) timers.advanceToNext();
            return result.has_value();
        })) << "the task did not end";
        return result ? std::move(*result) : T{};
    }
    void finishPassingTime(mainthread::Task<> task) {
        bool done = false;
        auto waiter = awaitInto(std::move(task), &done);
        EXPECT_TRUE(runUntil([&] {
            if (timers.pending() > 0) timers.advanceToNext();
            return done;
        })) << "the task did not end";
    }

    /// The status texts the model showed, in order (repeats of one text
    /// count once, as the model emits only changes).
    std::vector<std::string> statusHistory;
    /// Lines of the diagnostic log (flushed first).
    std::vector<std::string> diagnosticLines();

    ManualTimers timers;
    std::shared_ptr<FakeJavaRuntime> java = std::make_shared<FakeJavaRuntime>();
    std::shared_ptr<FakeManagedPostgres> postgres = std::make_shared<FakeManagedPostgres>();
    std::shared_ptr<FakeApplicationFiles> files = std::make_shared<FakeApplicationFiles>();
    std::shared_ptr<FakeSelfUpdater> updater = std::make_shared<FakeSelfUpdater>();
    std::shared_ptr<FakeClients> clients = std::make_shared<FakeClients>();
    std::shared_ptr<FakeRustDesk> rustDesk = std::make_shared<FakeRustDesk>();
    std::shared_ptr<FakeSnapshots> snapshots = std::make_shared<FakeSnapshots>();
    std::shared_ptr<FakeBranchChange> branchChange = std::make_shared<FakeBranchChange>();
    std::shared_ptr<FakeMigration> migration = std::make_shared<FakeMigration>();
    std::atomic<int> quits{0};
    std::unique_ptr<LauncherViewModel> model;
};

}  // namespace orvenkast::test
