#include "ViewModelTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/JSON.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Registry/ImplementationConfig.hpp"

namespace orvenkast::test {

using namespace std::chrono_literals;

QCoreApplication& qtCore() {
    static int argc = 1;
    static char name[] = "ViewModelTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return application ? *application : *QCoreApplication::instance();
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done()) std::this_thread::sleep_for(1ms);
    }
    return true;
}

void settle(std::chrono::milliseconds limit) {
    int quiet = 0;
    const bool settled = runUntil(
        [&] {
            const bool idle = mainthread::undeliveredCount() == 0 && mainthread::Workers::shared().running() == 0;
            quiet = idle ? quiet + 1 : 0;
            return quiet >= 3;
        },
        limit);
    EXPECT_TRUE(settled) << "the main queue or a worker did not come to rest";
}

// --- Gate ---

void Gate::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool opened = changed_.wait(lock, stop, [this] { return open_; });
    --waiting_;
    if (!opened) throw CancellationError();
}

bool Gate::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool opened = changed_.wait_for(lock, limit, [this] { return open_; });
    --waiting_;
    return opened;
}

void Gate::open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
}

int Gate::waiting() const {
    std::lock_guard guard(mutex_);
    return waiting_;
}

// --- Fakes ---

void FakeJavaRuntime::ensure(const StatusCallback& status, std::stop_token stop) {
    ++ensureCalls;
    if (onEnsure) onEnsure(status, stop);
}

void FakeManagedPostgres::ensure(const StatusCallback& status, std::stop_token stop) {
    ++ensureCalls;
    if (onEnsure) onEnsure(status, stop);
}

bool FakeManagedPostgres::isReady() const {
    ++readyCalls;
    return ready.load();
}

ApplicationFiles::Outcome FakeApplicationFiles::sync(const ImplementationKey& key, const StatusCallback& status,
                                                     std::stop_token) const {
    {
        std::lock_guard guard(mutex_);
        synced_.push_back(key.name);
    }
    return onSync(key, status);
}

std::vector<std::string> FakeApplicationFiles::synced() const {
    std::lock_guard guard(mutex_);
    return synced_;
}

ClientRuns::SetupResult FakeClients::runBranchSetup(const Run& run, std::chrono::milliseconds timeout,
                                                   std::stop_token) const {
    {
        std::lock_guard guard(mutex_);
        runs_.push_back({true, run.implementation, run.jar, run.environment, timeout});
    }
    return onSetup();
}

ClientRuns::LaunchResult FakeClients::launch(const Run& run, std::chrono::milliseconds window) const {
    std::lock_guard guard(mutex_);
    runs_.push_back({false, run.implementation, run.jar, run.environment, window});
    const std::size_t number = launchCount_++;
    if (launches.empty()) return running();
    return launches[std::min(number, launches.size() - 1)];
}

std::vector<ClientRun> FakeClients::runs() const {
    std::lock_guard guard(mutex_);
    return runs_;
}

std::size_t FakeClients::launchCount() const {
    std::lock_guard guard(mutex_);
    return launchCount_;
}

void FakeRustDesk::enroll(std::string_view token, const StatusCallback& status, std::stop_token) const {
    {
        std::lock_guard guard(mutex_);
        tokens_.emplace_back(token);
    }
    if (onEnroll) onEnroll(std::string(token), status);
}

std::vector<std::string> FakeRustDesk::tokens() const {
    std::lock_guard guard(mutex_);
    return tokens_;
}

void FakeSnapshots::record(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
}

bool FakeSnapshots::restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                                std::stop_token) {
    record("installation " + key.name);
    return onInstallationChange(key, status);
}

bool FakeSnapshots::applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token) {
    record("apply " + key.name);
    return onApply(key, status);
}

bool FakeSnapshots::localDatabaseExists(const ImplementationKey& key) {
    record("exists " + key.name);
    return exists.load();
}

std::vector<std::string> FakeSnapshots::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

void FakeMigration::record(std::string call) const {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
}

void FakeMigration::migrate(const ImplementationKey& key, MigrationSource source,
                            const std::optional<std::filesystem::path>& sqlFile, std::string_view confirmation,
                            const StatusCallback& status, std::stop_token) {
    const std::string typed(confirmation);
    record("migrate " + key.name + " " + std::string(rawValue(source)) + " " + typed);
    if (onMigrate) onMigrate(key, source, sqlFile, typed, status);
}

void FakeMigration::saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection& connection) const {
    record("manual " + key.name);
    if (onSaveManual) onSaveManual(key, connection);
}

void FakeMigration::markCompleted(const ImplementationKey& key) const noexcept { record("completed " + key.name); }

std::string FakeMigration::logFailure(const ImplementationKey& key, std::string_view stage,
                                      const std::exception_ptr& error) const noexcept {
    record("failure " + key.name + " " + std::string(stage));
    return "Fecha: 2026-01-01T00:00:00Z\nImplementación: " + key.name + "\nEtapa: " + std::string(stage) + "\n\n" +
           errorDescription(error);
}

std::vector<std::string> FakeMigration::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::shared_ptr<const BranchChangeService> branchChangeWithoutPortal() {
    static const TemporaryDirectory systemRoot;
    return std::make_shared<const BranchChangeService>(BranchChangeService::Settings{
        KeswaAPI({.baseURL = URL::fromTrusted("http://127.0.0.1:9/")}),
        RemoteSupportPaths::Layout::underRoot(systemRoot.path()), PostgresClient(systemRoot.path() / "no-psql"),
        nullptr, [] { return std::string("Caja 2"); }});
}

std::function<ErpAddress::Resolution(std::string_view, std::string_view)> resolvingTo(const URL& url,
                                                                                      ErpAddress::Source source) {
    return [url, source](std::string_view, std::string_view) { return ErpAddress::Resolution{url, source}; };
}

std::shared_ptr<const ImplementationCheck> checkResolving(
    std::function<ErpAddress::Resolution(std::string_view, std::string_view)> erpAddress) {
    auto settings = ImplementationCheck::Settings::builtIn();
    settings.erpAddress = std::move(erpAddress);
    return std::make_shared<const ImplementationCheck>(std::move(settings));
}

std::shared_ptr<const ImplementationCheck> checkAt(const URL& base, ErpAddress::Source source) {
    return checkResolving(resolvingTo(base, source));
}

// --- Fixture ---

void ViewModelTest::SetUp() {
    qtCore();
    mainthread::reopenForTesting();
    mainthread::Workers::shared().resetForTesting();
}

void ViewModelTest::TearDown() {
    settle();
    EXPECT_TRUE(mainthread::Workers::shared().waitUntilIdle(20s));
    model.reset();
    settle();
}

LauncherViewModel::Settings ViewModelTest::settings() {
    LauncherViewModel::Settings settings;
    auto store = ImplementationStore::Settings::builtIn();
    store.lockPause = 1ms;
    settings.store = std::make_shared<const ImplementationStore>(store);
    settings.applicationFiles = files;
    settings.javaRuntime = java;
    settings.managedPostgres = postgres;
    settings.selfUpdater = updater;
    settings.clients = clients;
    settings.rustDesk = rustDesk;
    settings.pcCredentials = nullptr;
    settings.branchChange = branchChangeWithoutPortal();
    settings.branchDatabaseReuse = branchChange;
    settings.snapshots = snapshots;
    settings.migration = migration;
    // Nothing is listed unless a test says so; a check would go nowhere.
    settings.implementationCheck = checkAt(URL::fromTrusted("http://127.0.0.1:9"), ErpAddress::Source::lookupFailed);
    settings.desktopAlias = [](const std::filesystem::path&) {};
    settings.runningBundle = std::nullopt;
    settings.quit = [this] { ++quits; };
    settings.environment = Environment{{"PATH", "/usr/local/bin:/usr/bin"}};
    settings.home = Paths::home();
    settings.timer = timers.timer();
    settings.createBaseDirectories = [] { Paths::ensureBaseDirectories(); };
    settings.diagnosticLog = &LogFile::launcher();
    settings.updateLog = &LogFile::selfUpdate();
    settings.remoteSupportLog = &LogFile::remoteSupport();
    return settings;
}

LauncherViewModel& ViewModelTest::makeModel(std::vector<std::string> arguments) {
    return makeModel(settings(), std::move(arguments));
}

LauncherViewModel& ViewModelTest::makeModel(LauncherViewModel::Settings modelSettings, std::vector<std::string> arguments) {
    model = std::make_unique<LauncherViewModel>(std::move(arguments), std::move(modelSettings));
    LauncherViewModel* observed = model.get();
    QObject::connect(observed, &LauncherViewModel::statusTextChanged, observed,
                     [this, observed] { statusHistory.push_back(observed->statusText()); });
    return *model;
}

std::shared_ptr<Implementation> ViewModelTest::implementation(const std::string& name, const std::string& environment,
                                                              DatabaseMode mode) {
    return std::make_shared<Implementation>(name, name + " S.A.", "Monterrey", environment, mode);
}

void ViewModelTest::storeList(const ImplementationStore::List& list) {
    ImplementationStore(ImplementationStore::Settings::builtIn()).save(list);
}

void ViewModelTest::listReady(const ImplementationStore::List& list) {
    for (const auto& item : list) item->setReady(true);
    model->setImplementations(list);
}

void writeConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    ImplementationConfig::update(name, [&](std::vector<ImplementationConfig::Entry>) {
        std::vector<ImplementationConfig::Entry> result;
        for (const auto& [key, value] : entries) result.push_back({key, value});
        return result;
    });
}

std::vector<std::string> ViewModelTest::diagnosticLines() { return logMessages(LogFile::launcher()); }

}  // namespace orvenkast::test
