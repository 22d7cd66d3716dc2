// The view model's state and start-up: the enrolment option, busy and the
// start blocks, transient messages, the order of the start-up steps, an
// empty list, the self-update's warning, a failed enrolment and the legacy
// folders.

#include <nlohmann/json.hpp>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"
#include "Support/LoopbackServer.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class Startup : public test::ViewModelTest {};

TEST_F(Startup, TheEnrolmentOptionAndWhatTheStartUpDoesWithIt) {
    struct Case {
        const char* name;
        Strings arguments;
        std::optional<std::string> token;
        Strings enrolled;
    };
    const std::string option = "--rustdesk-enrollment-token=";
    const std::vector<Case> cases = {
        {"none", {"OrvenkastLauncher", "--after-update"}, std::nullopt, {}},
        {"empty", {"OrvenkastLauncher", option}, "", {}},
        {"a code", {"OrvenkastLauncher", option + "12345678"}, "12345678", {"12345678"}},
        {"a further = stays in the code", {"OrvenkastLauncher", option + "a=b=c"}, "a=b=c", {"a=b=c"}},
        {"given twice: the first counts", {"OrvenkastLauncher", option + "11111111", option + "22222222"}, "11111111",
         {"11111111"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rustDesk = std::make_shared<test::FakeRustDesk>();
        statusHistory.clear();
        auto& model = makeModel(c.arguments);
        EXPECT_EQ(model.enrollmentToken(), c.token);
        test::finish(model.start());
        EXPECT_EQ(rustDesk->tokens(), c.enrolled);
        EXPECT_EQ(model.enrollmentToken(), std::nullopt);
        const bool shown = std::find(statusHistory.begin(), statusHistory.end(), "Configurando soporte remoto...") !=
                           statusHistory.end();
        EXPECT_EQ(shown, !c.enrolled.empty());
        test::settle();
    }
}

TEST_F(Startup, AFailedEnrolmentLeavesOneEnrollLineAndAnEmptyStatus) {
    rustDesk->onEnroll = [](const std::string&, const StatusCallback&) { throw LauncherError("RustDesk no responde."); };
    auto& model = makeModel({"OrvenkastLauncher", "--rustdesk-enrollment-token=87654321"});
    test::finish(model.start());
    EXPECT_EQ(model.statusText(), "");
    EXPECT_EQ(model.enrollmentToken(), std::nullopt);
    EXPECT_EQ(test::logMessages(LogFile::remoteSupport()), Strings{"[ENROLL] LauncherError: RustDesk no responde."});
}

TEST_F(Startup, BusyIsAHoldCountCopiedIntoEveryListedImplementation) {
    auto& model = makeModel();
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    model.setImplementations({acme, beta});
    std::vector<bool> changes;
    QObject::connect(&model, &LauncherViewModel::busyChanged, [&](bool busy) { changes.push_back(busy); });

    BusyHold first = model.holdBusy();
    EXPECT_TRUE(model.isBusy());
    EXPECT_TRUE(acme->isStartBlocked() && beta->isStartBlocked());

    // Listed while busy: unblocked until the next take or release.
    const auto late = implementation("LATE");
    model.setImplementations({acme, beta, late});
    EXPECT_FALSE(late->isStartBlocked());

    BusyHold second = model.holdBusy();
    EXPECT_TRUE(late->isStartBlocked());
    first.release();
    first.release();  // once only
    EXPECT_TRUE(model.isBusy()) << "the other hold keeps it";
    EXPECT_TRUE(acme->isStartBlocked() && late->isStartBlocked());
    second.release();
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(acme->isStartBlocked() || beta->isStartBlocked() || late->isStartBlocked());

    BusyHold kept = model.holdBusy();
    kept.keep();
    kept = BusyHold();
    EXPECT_TRUE(model.isBusy()) << "a kept hold is never given back";
    EXPECT_EQ(changes, (std::vector<bool>{true, true, true, false, true}));
}

TEST_F(Startup, TransientMessages) {
    struct Case {
        const char* name;
        // Seconds from the start at which each step runs, in order.
        std::vector<std::pair<int, std::function<void(LauncherViewModel&)>>> steps;
        // The text and the reserved flag after each step, and at the end.
        std::vector<std::pair<std::string, bool>> seen;
    };
    const auto transient = [](std::string text) {
        return [text](LauncherViewModel& model) { model.showTransientStatus(text, 5s); };
    };
    const auto look = [](LauncherViewModel&) {};
    const std::vector<Case> cases = {
        {"five seconds",
         {{0, transient("Aplicación actualizada.")}, {4, look}, {5, look}},
         {{"Aplicación actualizada.", true}, {"Aplicación actualizada.", true}, {"", false}}},
        {"a second one 2 s later holds the area until 5 s after it; the first timer changes nothing",
         {{0, transient("uno")}, {2, transient("dos")}, {5, look}, {7, look}},
         {{"uno", true}, {"dos", true}, {"dos", true}, {"", false}}},
        {"a text written meanwhile stays, the area is released",
         {{0, transient("uno")}, {3, [](LauncherViewModel& model) { model.setStatusText("otra"); }}, {5, look}},
         {{"uno", true}, {"otra", true}, {"otra", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& model = makeModel();
        int now = 0;
        std::vector<std::pair<std::string, bool>> seen;
        for (const auto& [at, step] : c.steps) {
            timers.advance(std::chrono::seconds(at - now));
            now = at;
            test::settle();
            step(model);
            test::settle();
            seen.emplace_back(model.statusText(), model.isStatusSpaceReserved());
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(model.showStatus(), !model.statusText().empty() || model.isStatusSpaceReserved());
        timers.advance(60s);
        test::settle();
    }
}

// Records the start-up's calls in order, from whichever thread makes them.
class CallOrder {
public:
    void add(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }
    Strings calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    Strings calls_;
};

class RecordingRustDesk : public test::FakeRustDesk {
public:
    explicit RecordingRustDesk(CallOrder& order) : order_(order) {}
    bool isEnrolled() const override {
        order_.add("isConfigured");
        return true;
    }

private:
    CallOrder& order_;
};

TEST_F(Startup, TheStepsRunInTheirOrder) {
    CallOrder order;
    storeList({implementation("ACME")});
    auto settings = this->settings();
    settings.implementationCheck = test::checkResolving([&order](std::string_view, std::string_view name) {
        order.add("check " + std::string(name));
        return ErpAddress::Resolution{URL::fromTrusted("http://127.0.0.1:9"), ErpAddress::Source::lookupFailed};
    });
    updater->onUpdate = [&order](const StatusCallback&) {
        order.add("update");
        return SelfUpdater::Outcome::upToDate();
    };
    settings.desktopAlias = [&order](const fs::path& bundle) { order.add("alias " + bundle.filename().string()); };
    settings.runningBundle = "/Applications/Orvenkast ERP.app";
    auto recording = std::make_shared<RecordingRustDesk>(order);
    recording->onEnroll = [&order](const std::string&, const StatusCallback&) { order.add("enroll"); };
    settings.rustDesk = recording;
    java->onEnsure = [&order](const StatusCallback&, std::stop_token) { order.add("java"); };
    files->onSync = [&order](const ImplementationKey& key, const StatusCallback&) {
        order.add("sync " + key.name);
        return ApplicationFiles::Outcome::unchanged();
    };

    auto& model = makeModel(settings, {"OrvenkastLauncher", "--rustdesk-enrollment-token=12345678"});
    bool done = false;
    auto start = test::awaitInto(model.start(), &done);
    ASSERT_TRUE(test::runUntil([&] { return timers.pending() == 1; }));
    EXPECT_EQ(order.calls(), (Strings{"check ACME", "update", "alias Orvenkast ERP.app", "enroll", "isConfigured"}));
    EXPECT_FALSE(model.isBusy()) << "the start-up's checks still hold busy at the pause";
    EXPECT_EQ(model.statusText(), "");
    EXPECT_EQ(updater->cleanUps, 1);
    EXPECT_TRUE(model.isRemoteSupportConfigured());

    timers.advance(499ms);
    test::settle();
    EXPECT_EQ(java->ensureCalls, 0);
    timers.advance(1ms);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(order.calls(),
              (Strings{"check ACME", "update", "alias Orvenkast ERP.app", "enroll", "isConfigured", "java", "sync ACME"}));
    EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{500ms}));
}

TEST_F(Startup, ABareExecutableMakesNoDesktopAlias) {
    int aliases = 0;
    auto settings = this->settings();
    settings.desktopAlias = [&aliases](const fs::path&) { ++aliases; };
    settings.runningBundle = "/opt/orvenkast/OrvenkastLauncher";
    auto& model = makeModel(settings);
    test::finish(model.start());
    EXPECT_EQ(aliases, 0);
}

TEST_F(Startup, ASecondStartChangesNothing) {
    auto& model = makeModel();
    test::finish(model.start());
    test::finish(model.start());
    EXPECT_EQ(updater->updates, 1);
    EXPECT_TRUE(model.hasStarted());
}

TEST_F(Startup, AnEmptyListEndsWithoutThePauseOrTheVerification) {
    auto& model = makeModel();
    test::finish(model.start());
    EXPECT_TRUE(timers.requested().empty());
    EXPECT_EQ(java->ensureCalls, 0);
    EXPECT_EQ(model.statusText(), "");
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(statusHistory, (Strings{"Verificando...", ""}));
}

TEST_F(Startup, AnUpdateIsOfferedAndAWarningGoesToTheUpdateLogOnly) {
    updater->onUpdate = [](const StatusCallback&) { return SelfUpdater::Outcome::updated("2.0.0"); };
    auto& updated = makeModel();
    test::finish(updated.start());
    EXPECT_EQ(updated.updatedVersion(), "2.0.0");

    updater->onUpdate = [](const StatusCallback&) { return SelfUpdater::Outcome::warning("No se pudo actualizar Orvenkast."); };
    statusHistory.clear();
    auto& warned = makeModel();
    test::finish(warned.start());
    EXPECT_EQ(warned.updatedVersion(), std::nullopt);
    EXPECT_EQ(test::logMessages(LogFile::selfUpdate()), Strings{"No se pudo actualizar Orvenkast."});
    EXPECT_EQ(std::count(statusHistory.begin(), statusHistory.end(), "No se pudo actualizar Orvenkast."), 0);
}

TEST_F(Startup, AFailedSelfUpdateWritesTheUpdatersLineAndTheWarning) {
    test::TemporaryDirectory root;
    const fs::path bundle = root / "Applications" / "Orvenkast ERP.app";
    test::writeFile(bundle / "Contents" / "MacOS" / "OrvenkastLauncher", "launcher");
    test::LoopbackServer server;
    server.answer("/orvenkast-launcher/macos/list.txt", {500, "mantenimiento"});
    auto updaterSettings = SelfUpdater::Settings::builtIn();
    updaterSettings.runningBundle = bundle;
    updaterSettings.releaseURL = server.url("/orvenkast-launcher/macos/");
    updaterSettings.userApplications = bundle.parent_path();
    updaterSettings.installedApp = bundle;
    updaterSettings.log = &LogFile::selfUpdate();
    auto settings = this->settings();
    settings.selfUpdater = std::make_shared<const SelfUpdater>(updaterSettings);
    auto& model = makeModel(settings);
    test::finish(model.start(), 120s);
    const Strings lines = test::logMessages(LogFile::selfUpdate());
    ASSERT_EQ(lines.size(), 2u) << text::join(lines, "\n");
    EXPECT_TRUE(lines[0].starts_with("list.txt: HTTP 500")) << lines[0];
    EXPECT_EQ(lines[1], "No se pudo verificar si hay una versión nueva de Orvenkast (HTTP 500); se usa la instalada.");
    EXPECT_EQ(model.statusText(), "");
}

TEST_F(Startup, TheLoadNoticeGoesToTheDiagnosticLog) {
    storeList({implementation("ACME")});
    // The list is damaged; the backup the save made is good.
    test::writeFile(Paths::root() / "implementations.json.backup", test::readFile(Paths::root() / "implementations.json"));
    test::writeFile(Paths::root() / "implementations.json", "{ dañado");
    auto& model = makeModel();
    finishPassingTime(model.start());
    EXPECT_EQ(model.implementations().size(), 1u);
    const Strings diagnostic = diagnosticLines();
    EXPECT_NE(std::find(diagnostic.begin(), diagnostic.end(), std::string(ImplementationStore::recoveredFromBackupNotice)),
              diagnostic.end());
    ASSERT_GE(statusHistory.size(), 2u);
    EXPECT_EQ(statusHistory[0], ImplementationStore::recoveredFromBackupNotice);
    EXPECT_EQ(statusHistory[1], "Verificando...");
}

TEST_F(Startup, LegacyFoldersAreRemovedAndALinkIsNeverFollowed) {
    const fs::path home = Paths::home();
    test::writeFile(home / ".orvenkast-debug" / "sub" / "a.log", "x");
    test::TemporaryDirectory elsewhere;
    test::writeFile(elsewhere / "keep.txt", "keep");
    fs::create_directory_symlink(elsewhere.path(), home / ".orvenkast-erp");

    auto& model = makeModel();
    test::finish(model.start());
    EXPECT_TRUE(test::runUntil([&] { return !fs::exists(home / ".orvenkast-debug"); }));
    EXPECT_TRUE(test::runUntil([&] { return !fs::is_symlink(home / ".orvenkast-erp"); }));
    EXPECT_EQ(test::readFile(elsewhere / "keep.txt"), "keep");

    // A plain folder of that name goes with its contents.
    test::writeFile(home / ".orvenkast-erp" / "erp.jar", "jar");
    LegacyDirectories::removeNow(home);
    EXPECT_FALSE(fs::exists(home / ".orvenkast-erp"));
}

}  // namespace
}  // namespace orvenkast
