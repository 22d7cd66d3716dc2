/*
 * Builds the surroundings of one launcher start and reads back what happened in it. The
 * constructor points the real Java runtime, client files and client settings to loopback servers
 * and temporary folders, and settings() joins them with the fakes for a model. The jar that
 * publish or install writes is really a scenario, which the fake client follows while it appends
 * each run to a record beside the jar. runs() parses that record, and endClients() uses its
 * process ids to kill clients that were left running. The status history is filled through the
 * model's change signal once record() is called, so that call belongs before the start.
 */
#include "Road.hpp"

#include <signal.h>
#include <sys/wait.h>

#include "Config/Paths.hpp"
#include "Foundation/JSON.hpp"
#include "Logging/LogFile.hpp"
#include "Platform/Tools.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LauncherViewModel::Timing quickTiming() {
    LauncherViewModel::Timing timing;
    timing.verificationDelay = 5ms;
    timing.transientMessage = 50ms;
    timing.checkPause = 20ms;
    timing.branchSetupTimeout = 60s;
    // The fake client answers at once; a client that stays is seen running
    // after this.
    timing.startupWindow = 1500ms;
    timing.maintenancePause = 10ms;
    return timing;
}

Road::Road(std::optional<fs::path> resources) : erp(published.path()) {
    downloads.serveFolder("/install/", javaPackageFixture().parent_path());
    auto javaSettings = JavaRuntime::Settings::builtIn();
    javaSettings.javaFolder = Paths::java();
    javaSettings.packageURL = downloads.url("/install/" + javaPackageFixture().filename().string());
    javaSettings.packageSHA256 = "";
    javaSettings.temporaryDirectory = temporary.path();
    javaSettings.tools = standInTools();
    // Fixed, so that the runtime takes the same path on each machine that runs the tests.
    javaSettings.isAppleSilicon = false;
    java = std::make_unique<JavaRuntime>(javaSettings);

    auto fileSettings = ApplicationFiles::Settings::builtIn();
    fileSettings.baseURL = erp.baseURLFunction();
    files = std::make_unique<ApplicationFiles>(fileSettings);

    clientSettings = JavaClient::Settings::builtIn();
    // Only the path is taken here; Java itself is usually not installed yet. The runtime has to
    // exist before this line.
    clientSettings.javaExecutable = java->executable();
    clientSettings.logsFolder = Paths::logs();
    clientSettings.resourcesFolder = resources;
    clientSettings.pollInterval = 20ms;
}

Road::~Road() {
    // The clients run as processes of their own and would outlive the test. An environment without
    // a record gives no runs, so asking for both does no harm.
    endClients("PROD");
    endClients("DEV");
}

namespace {

// The published folder and an installed ERP folder have the same layout, which lets publish and
// install share this. The jar holds plain JSON text and not an archive.
void writeRelease(const fs::path& folder, const nlohmann::json& scenario) {
    writeFile(folder / "target" / "orvenkast-erp-client.jar", scenario.dump());
    writeFile(folder / "lib" / "a b.jar", "una biblioteca");
}

}  // namespace

void Road::publish(const nlohmann::json& scenario) { writeRelease(published.path(), scenario); }

void Road::install(const nlohmann::json& scenario, const std::string& environment) {
    writeRelease(Paths::erpFolder(environment), scenario);
}

LauncherViewModel::Settings Road::settings(std::shared_ptr<ManagedServer> postgres, ErpAddress::Source source) {
    LauncherViewModel::Settings settings;
    settings.store = std::make_shared<const ImplementationStore>(ImplementationStore::Settings::builtIn());
    // The road keeps ownership of the files and the runtime; the settings get borrowed pointers,
    // so copying the settings does not create second instances.
    settings.applicationFiles = borrowed(*files);
    settings.javaRuntime = borrowed(*java);
    settings.managedPostgres = postgres ? std::move(postgres) : noServer;
    settings.selfUpdater = updater;
    settings.clients = std::make_shared<const JavaClient>(clientSettings);
    settings.rustDesk = rustDesk;
    settings.pcCredentials = nullptr;
    settings.branchChange = branchChangeWithoutPortal();
    settings.branchDatabaseReuse = branchChange;
    settings.snapshots = snapshots;
    settings.migration = migration;
    auto check = ImplementationCheck::Settings::builtIn();
    check.erpAddress = resolvingTo(erp.baseURL(), source);
    check.requestTimeout = 5s;
    settings.implementationCheck = std::make_shared<const ImplementationCheck>(check);
    settings.desktopAlias = [](const fs::path&) {};
    settings.quit = [this] { ++quits; };
    // A fixed environment in place of the test process's own makes the PATH of a run predictable
    // enough to compare as a whole.
    settings.environment = Environment{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    settings.home = Paths::home();
    settings.timing = quickTiming();
    settings.timer = mainthread::qtTimer();
    settings.createBaseDirectories = [] { Paths::ensureBaseDirectories(); };
    settings.diagnosticLog = &LogFile::launcher();
    settings.updateLog = &LogFile::selfUpdate();
    settings.remoteSupportLog = &LogFile::remoteSupport();
    return settings;
}

fs::path Road::jar(const std::string& environment) {
    return Paths::erpFolder(environment) / "target" / "orvenkast-erp-client.jar";
}

std::vector<nlohmann::json> Road::runs(const std::string& environment) const {
    std::vector<nlohmann::json> result;
    for (const auto& line : lines(readFile(jar(environment).string() + ".calls"))) {
        // This parse is the project's own and returns an optional: a line that is not valid JSON
        // is left out instead of throwing.
        if (auto parsed = json::parse(line)) result.push_back(*parsed);
    }
    return result;
}

void Road::endClients(const std::string& environment) {
    for (const auto& run : runs(environment)) {
        const pid_t pid = static_cast<pid_t>(run.value("pid", 0L));
        // A run without an id gives 0, and kill treats 0 and negative numbers as groups of
        // processes, which could include the test itself.
        if (pid <= 0) continue;
        // Our child while it runs (the launcher never reaps a client it left
        // running); one that ended is reaped already, and the call fails.
        if (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

void Road::record(LauncherViewModel& model) {
    LauncherViewModel* observed = &model;
    // The model is also the context of the connection, so the connection ends with the model. The
    // text is read when the signal arrives, which records each change and not just the last one.
    QObject::connect(observed, &LauncherViewModel::statusTextChanged, observed,
                     [this, observed] { history_.push_back(observed->statusText()); });
}

bool Road::showedInOrder(const std::vector<std::string>& expected) const {
    // Next counts the expected texts found so far, and one entry can satisfy only one of them. For
    // expected A, B the history A, C, B moves it 0, 1, 1, 2 and succeeds, while B, A ends at 1 and
    // fails. An empty expectation succeeds.
    std::size_t next = 0;
    for (const auto& text : history_) {
        if (next < expected.size() && text.starts_with(expected[next])) ++next;
    }
    return next == expected.size();
}

}  // namespace orvenkast::test
