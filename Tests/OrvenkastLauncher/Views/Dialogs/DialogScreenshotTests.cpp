// The standard states of the six dialogs, written as PNG files into
// <build>/Screenshots for a person to look at (the tests check only that
// each was written at the dialog's size).

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Foundation/JSON.hpp"
#include "Logging/LogFile.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/AddImplementationDialog.hpp"
#include "Views/Dialogs/BranchChangeDialog.hpp"
#include "Views/Dialogs/ErrorDetailsDialog.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"
#include "Views/Dialogs/PcApprovalDialog.hpp"
#include "Views/Dialogs/RemoteSupportDialog.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const ImplementationKey kAcme{"acme", "Aceros y Materiales del Norte S.A. de C.V.", "PROD"};

// Turns each pair into an entry of the "confs" array, so {"branch", "3"} becomes
// {"key":"branch","value":"3"}. Numbers such as ports are stored as strings too.
void storeConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    json::Value confs = json::Value::array();
    for (const auto& [key, value] : entries) confs.push_back({{"key", key}, {"value", value}});
    test::writeFile(ImplementationConfig::file(name), json::Value{{"confs", confs}}.dump());
}

class DialogScreenshots : public test::DialogTest {
protected:
    // Also runs after a failed ASSERT, so it cannot rely on a test having finished its own
    // cleanup. The QPointers are null for dialogs that are already destroyed.
    void TearDown() override {
        for (QPointer<SheetDialog>& dialog : opened) {
            if (dialog) dialog->dismiss();
        }
        // A test that stops between hold() and its own release() would otherwise leave the
        // installer held.
        installer->release();
        test::processFor(50ms);
        test::DialogTest::TearDown();
    }

    // Keeps the concrete dialog type for the caller while recording the dialog for TearDown.
    template <typename Dialog>
    Dialog* show(Dialog* dialog) {
        opened.emplace_back(dialog);
        return present(dialog);
    }

    // Reads the picture back from disk. A missing or unreadable file gives a null image of size 0
    // by 0, so the size comparison catches that as well.
    void save(SheetDialog& dialog, const std::string& name) {
        const fs::path file = test::saveDialogScreenshot(dialog, name);
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_EQ(image.size(), dialog.size()) << file;
    }

    /// The add dialog against a server that answers `body`.
    AddImplementationDialog* addDialog(std::vector<std::shared_ptr<Implementation>> installed, std::optional<URL> base) {
        // No base means the fixture's own server; the offline state passes another address
        // instead.
        return show(new AddImplementationDialog(host.get(), std::move(installed),
                                                test::checkAt(base.value_or(erp.baseURL()))));
    }

    // A timeout here leaves only this helper, not the calling test, which goes on to save the
    // picture but is still reported as failed. The wait relies on the model being busy as soon as
    // click() returns.
    void search(AddImplementationDialog& dialog, const QString& name) {
        dialog.nameField()->setText(name);
        dialog.searchButton()->click();
        ASSERT_TRUE(test::runUntil([&] { return !dialog.model().isBusy(); }));
    }

    void SetUp() override {
        test::DialogTest::SetUp();
        erp.server().answer("GET", "/check-implementation",
                            {200,
                             R"({"iname":"acme","ienterprisename":"Aceros y Materiales del Norte S.A. de C.V.",)"
                             R"("icity":"Monterrey"})",
                             "application/json"});
    }

    // Must stay declared before erp, whose initializer uses its path; members are built in
    // declaration order and destroyed in reverse.
    test::TemporaryDirectory release;
    test::ErpServerStandIn erp{release.path()};
    std::vector<QPointer<SheetDialog>> opened;
    // Shared with the dialogs, so a test can change the lines or hold the installer that an open
    // dialog is using.
    std::shared_ptr<test::ScriptedInstaller> installer = std::make_shared<test::ScriptedInstaller>();
};

TEST_F(DialogScreenshots, AddImplementation) {
    AddImplementationDialog* initial = addDialog({}, std::nullopt);
    save(*initial, "AddImplementation-initial");

    AddImplementationDialog* selector = addDialog({}, std::nullopt);
    // The selector is reached by a key combination in the still empty name field, without a
    // search.
    QTest::keyClick(selector->nameField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    save(*selector, "AddImplementation-selector");

    AddImplementationDialog* offer = addDialog({}, std::nullopt);
    search(*offer, QStringLiteral("acme"));
    save(*offer, "AddImplementation-result-install");

    // The server gives the same answer as for the offer above; only the list of installed
    // implementations differs.
    AddImplementationDialog* installed = addDialog({test::makeImplementation("ACME", "PROD")}, std::nullopt);
    search(*installed, QStringLiteral("acme"));
    save(*installed, "AddImplementation-result-installed");

    // Nothing listens on a closed port, so the search ends without an answer from a server.
    AddImplementationDialog* offline = addDialog(
        {}, URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort())));
    search(*offline, QStringLiteral("acme"));
    save(*offline, "AddImplementation-offline");
}

TEST_F(DialogScreenshots, BranchChange) {
    storeConfig(kAcme.name, {{"branch", "3"}});
    test::PortalStandIn portal;
    test::TemporaryDirectory systemRoot;
    // Both dialogs share this service. Its psql path names a file that the new temporary directory
    // does not hold, and the computer name is a fixed text.
    const auto branchChange = std::make_shared<const BranchChangeService>(BranchChangeService::Settings{
        KeswaAPI({.baseURL = portal.apiBaseURL()}), RemoteSupportPaths::Layout::underRoot(systemRoot.path()),
        PostgresClient(systemRoot / "no-psql"), nullptr, [] { return std::string("Caja 2"); }});

    BranchChangeDialog* request = show(new BranchChangeDialog(host.get(), kAcme, branchChange));
    request->requesterField()->setText(QStringLiteral("Ana Pérez"));
    // The description is filled in after the dialog opens, from the stored branch 3, and ends
    // where the new branch is to be typed.
    ASSERT_TRUE(test::runUntil(
        [&] { return request->descriptionField()->text() == QStringLiteral("De la sucursal 3 a la sucursal "); }));
    save(*request, "BranchChange-request");

    BranchChangeDialog* code = show(new BranchChangeDialog(host.get(), kAcme, branchChange));
    code->requesterField()->setText(QStringLiteral("Ana Pérez"));
    code->descriptionField()->setText(QStringLiteral("De la sucursal 3 a la sucursal 5"));
    code->primaryButton()->click();
    // Both conditions are needed: the code step must have been reached and the request must be
    // over before a code is typed.
    ASSERT_TRUE(test::runUntil([&] { return code->isCodeStep() && !code->isBusy(); }));
    code->codeField()->setText(QStringLiteral("4312"));
    code->primaryButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return !code->isBusy(); }));
    save(*code, "BranchChange-code-refused");
    // The portal and the temporary directory are locals and are gone before TearDown runs, so the
    // dialogs using them are dismissed here while both still exist.
    for (QPointer<SheetDialog>& dialog : opened) {
        if (dialog) dialog->dismiss();
    }
    test::processPending();
}

TEST_F(DialogScreenshots, Migration) {
    // Answers within the call itself, so the chosen path is there when click() on the file row
    // returns and no wait is needed.
    const auto chooser = [](QWidget*, std::function<void(std::optional<fs::path>)> chosen) {
        chosen(fs::path("/Users/ana/Documents/Respaldos de Orvenkast/2026/enero/acme-sucursal-3-respaldo-completo.sql"));
    };
    MigrationDialog* file =
        show(new MigrationDialog(host.get(), kAcme, DatabaseMode::systemPostgres, chooser));
    file->sqlFileRow()->click();
    file->confirmationField()->setText(QStringLiteral("acme"));
    save(*file, "Migration-file-chosen");

    storeConfig(kAcme.name, {{"postgres.host", "192.168.1.20"},
                             {"postgres.port", "5432"},
                             {"postgres.database", "acme_erp"},
                             {"postgres.user", "useracme"},
                             {"postgres.password", "clave-secreta"},
                             {"branch", "3"}});
    MigrationDialog* connection =
        show(new MigrationDialog(host.get(), kAcme, DatabaseMode::externalPostgres, chooser));
    // The connection fields are filled from the stored configuration after the dialog opens; an
    // earlier picture could show them empty.
    ASSERT_TRUE(test::runUntil([&] { return !connection->hostField()->text().isEmpty(); }));
    save(*connection, "Migration-connection-prefilled");

    MigrationDialog* refused =
        show(new MigrationDialog(host.get(), kAcme, DatabaseMode::systemPostgres, chooser));
    // The name differs from kAcme.name in case, and no file was chosen in this dialog.
    refused->confirmationField()->setText(QStringLiteral("ACME"));
    refused->primaryButton()->click();
    save(*refused, "Migration-validation");
}

TEST_F(DialogScreenshots, ErrorDetails) {
    std::string record =
        "Fecha: 2026-01-05T14:03:27Z\nImplementación: acme\nEtapa: Lectura y restauración de la fuente "
        "seleccionada\n\n";
    // Gives forty error lines, numbered 1201 to 1240.
    for (int line = 1; line <= 40; ++line) {
        record += "psql:/tmp/orvenkast-7f3a/sanitized.sql:" + std::to_string(1200 + line) +
                  ": ERROR:  relation \"ov_transaction\" already exists\n";
    }
    record += "\nRegistro: /Users/ana/.orvenkast/migration-errors.log";
    ErrorDetailsDialog* details = show(new ErrorDetailsDialog(
        host.get(), "No se completó la migración",
        "Etapa: Lectura y restauración de la fuente seleccionada\nLa restauración del archivo SQL falló.", record));
    save(*details, "ErrorDetails-long-record");
}

TEST_F(DialogScreenshots, PcApproval) {
    // Ten minutes is far longer than the test runs, so no repeated check changes a dialog while it
    // is being pictured.
    const PcApprovalDialog::Intervals quiet{std::chrono::minutes(10), std::chrono::minutes(10)};
    auto fake = std::make_shared<test::FakePcCredentials>();
    storeConfig(kAcme.name, {{"branch", "3"}});
    PcApprovalDialog* pending = show(new PcApprovalDialog(host.get(), kAcme, false, fake, quiet));
    // The dash is the placeholder shown until the fingerprint has been loaded.
    ASSERT_TRUE(test::runUntil([&] { return pending->fingerprint() != "—"; }));
    save(*pending, "PcApproval-pending");

    PcApprovalDialog* revoked = show(new PcApprovalDialog(host.get(), kAcme, true, fake, quiet));
    ASSERT_TRUE(test::runUntil([&] { return revoked->fingerprint() != "—"; }));
    save(*revoked, "PcApproval-revoked");

    // Rewritten only after the two earlier dialogs have been saved, so their pictures keep branch
    // 3.
    storeConfig(kAcme.name, {{"branch", "1"}});
    PcApprovalDialog* branchOne = show(new PcApprovalDialog(host.get(), kAcme, false, fake, quiet));
    ASSERT_TRUE(test::runUntil([&] { return branchOne->fingerprint() != "—"; }));
    save(*branchOne, "PcApproval-branch-1");
}

TEST_F(DialogScreenshots, RemoteSupport) {
    test::TemporaryDirectory logs;
    LogFile log("remote-support.log", logs.path(), 1024 * 1024);
    RemoteSupportDialog* idle = show(new RemoteSupportDialog(host.get(), installer, &log));
    save(*idle, "RemoteSupport-idle");

    RemoteSupportDialog* refused = show(new RemoteSupportDialog(host.get(), installer, &log));
    // Eight characters but only seven digits, which isRemoteSupportCode refuses.
    refused->codeField()->setText(QStringLiteral("1234 678"));
    refused->installButton()->click();
    save(*refused, "RemoteSupport-refused-code");

    installer->lines = {"Descargando:   12 MB de 40 MB  (30.0%)"};
    // Has to come before the click; otherwise the install could finish before the busy state is
    // saved.
    installer->hold();
    RemoteSupportDialog* busy = show(new RemoteSupportDialog(host.get(), installer, &log));
    busy->codeField()->setText(QStringLiteral("12345678"));
    busy->installButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return busy->statusText() == installer->lines.front(); }));
    save(*busy, "RemoteSupport-busy");
    // The log and its directory are locals of this test, so the install must be over before they
    // go out of scope.
    installer->release();
    ASSERT_TRUE(test::runUntil([&] { return !busy->isBusy(); }));
}

}  // namespace
}  // namespace orvenkast
