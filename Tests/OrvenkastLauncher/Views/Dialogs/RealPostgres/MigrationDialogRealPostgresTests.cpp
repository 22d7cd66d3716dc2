// One migration from an SQL file, from the click in the migration dialog to
// the managed server: the main window's presenter opens the real dialog,
// the injected chooser picks a plain dump, and the view model's migration
// restores it through the real migration service into the managed server.

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "Config/Paths.hpp"
#include "Logging/LogFile.hpp"
#include "MigrationFixture.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Services/Registry/ImplementationStore.hpp"
#include "ViewModel/ViewModelTestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"
#include "Views/Window/MainView.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joins the servers and databases of the migration fixture with the application object that
// widgets need.
class MigrationDialogWithRealServers : public test::MigrationFixture {
protected:
    void SetUp() override {
        test::MigrationFixture::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function alone, so it
        // has to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        test::viewApplication();
    }
};

TEST_F(MigrationDialogWithRealServers, AnSQLFileChosenInTheDialogLandsInTheManagedServer) {
    // Both values come back at the end: the marker and the 12 sent transactions identify this
    // dump's data in the managed database.
    const fs::path file = dumpOf(test::ErpData{.implementation = "acme", .sent = 12, .marker = "desde el archivo"});

    // The view model over the view-model tests' fakes, but for the real
    // migration service and the managed server of this test.
    test::ManualTimers timers;
    // The store, the managed server and the migration are the real ones, since they are what the
    // click has to reach. The timers were declared before the model and so outlive it.
    LauncherViewModel::Settings settings;
    settings.store = std::make_shared<const ImplementationStore>(ImplementationStore::Settings::builtIn());
    settings.applicationFiles = std::make_shared<test::FakeApplicationFiles>();
    settings.javaRuntime = std::make_shared<test::FakeJavaRuntime>();
    settings.managedPostgres = test::borrowed(server());
    settings.selfUpdater = std::make_shared<test::FakeSelfUpdater>();
    settings.clients = std::make_shared<test::FakeClients>();
    settings.rustDesk = std::make_shared<test::FakeRustDesk>();
    settings.pcCredentials = std::make_shared<test::FakePcCredentials>();
    settings.branchChange = test::branchChangeWithoutPortal();
    settings.branchDatabaseReuse = std::make_shared<test::FakeBranchChange>();
    settings.snapshots = std::make_shared<test::FakeSnapshots>();
    settings.migration = test::borrowed(migration());
    settings.implementationCheck =
        test::checkAt(URL::fromTrusted("http://127.0.0.1:9"), ErpAddress::Source::lookupFailed);
    // Empty functions keep the run from touching the desktop or quitting the test program.
    settings.desktopAlias = [](const fs::path&) {};
    settings.quit = [] {};
    settings.home = Paths::home();
    settings.timer = timers.timer();
    settings.createBaseDirectories = [] { Paths::ensureBaseDirectories(); };
    settings.diagnosticLog = &LogFile::launcher();
    settings.updateLog = &LogFile::selfUpdate();
    settings.remoteSupportLog = &LogFile::remoteSupport();
    LauncherViewModel model({"OrvenkastLauncher"}, settings);
    // Starts on the system database, which opens the dialog in its migration mode. The same object
    // is checked for the managed mode at the end.
    auto acme = std::make_shared<Implementation>(key_.name, key_.enterpriseName, "", key_.environment,
                                                 DatabaseMode::systemPostgres);
    acme->setReady(true);
    model.setImplementations({acme});

    MainView::Settings viewSettings;
    viewSettings.version = "1.2.3";
    // Takes the usual set of dialogs and then replaces the migration entry alone, because the real
    // dialog would otherwise ask for the file without the test's chooser.
    viewSettings.dialogs = test::dialogsOver(model.settings());
    int panels = 0;
    // `panels` is captured by reference, so it must outlive the view that holds this function; the
    // inner block below sees to that.
    viewSettings.dialogs.migration = [file, &panels](const DialogContext& context, ImplementationKey key,
                                                     DatabaseMode mode) {
        return new MigrationDialog(context.parent, std::move(key), mode,
                                   [file, &panels](QWidget*, std::function<void(std::optional<fs::path>)> chosen) {
                                       ++panels;
                                       chosen(file);
                                   });
    };
    {
        // The view works on `model`, which is declared outside. The block destroys the window and
        // its view first, also when an ASSERT leaves the test early.
        QMainWindow window;
        auto* view = new MainView(model, std::move(viewSettings), &window);
        window.setCentralWidget(view);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Setting the target is what makes the main window open the dialog. That happens through
        // the event loop, hence the pending events before the lookup of the modal widget.
        model.setMigrationTarget(acme);
        test::processPending();
        auto* dialog = qobject_cast<MigrationDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->isManual());
        // The chooser answers within this click, so file and source are in place before the name
        // is typed.
        dialog->sqlFileRow()->click();
        EXPECT_EQ(panels, 1);
        dialog->confirmationField()->setText(QStringLiteral("acme"));
        dialog->primaryButton()->click();
        // The target is cleared as soon as the request is handed over, long before the migration
        // itself is done.
        EXPECT_EQ(model.migrationTarget(), nullptr);

        // Both conditions count: the model may be idle without having succeeded, and the final
        // text alone does not say that the work is over. On a timeout the last status text is
        // printed, which names the step or the error.
        ASSERT_TRUE(test::runUntil(
            [&] { return !model.isBusy() && model.statusText() == "Migración terminada. La base administrada está lista."; },
            120s))
            << model.statusText();
        test::processPending();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // The mode changes on the implementation object itself, from system to managed, once the
    // restore has succeeded.
    EXPECT_EQ(acme->databaseMode(), DatabaseMode::managedPostgres);
    EXPECT_EQ(model.errorDetails(), std::nullopt);
    EXPECT_EQ(databases().marker(database_), "desde el archivo");
    EXPECT_EQ(databases().query(database_, "SELECT count(*) FROM ov_transaction WHERE branch = 1 AND tsent;"), "12");
    // The configuration must point to the managed database now, and its file, which can hold a
    // password, must be readable and writable by its owner alone.
    EXPECT_EQ(ImplementationConfig::value(key_.name, "postgres.database"), database_);
    EXPECT_EQ(test::fileMode(ImplementationConfig::file(key_.name)), 0600);
    // The journal is read back through the migration service and must name the source and the very
    // file that the chooser returned.
    const auto written = migration().journal(key_);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->source, MigrationSource::sqlFile);
    EXPECT_EQ(written->sqlFile, file);
    test::processPending();
}

}  // namespace
}  // namespace orvenkast
