// The migration dialog: its validation as a pure function, its modes, its
// pre-fill from a real config.json and the file flow through an injected
// chooser.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Foundation/JSON.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using Outcome = std::variant<MigrationRequest, std::string>;

// The name `acme` does double duty: storeConfig() files the config.json under it, and the dialog
// expects the user to type it as the confirmation.
const ImplementationKey kAcme{"acme", "Acme Distribuciones S.A. de C.V.", "PROD"};
// One text answers for each faulty field of the connection form, so the message alone cannot tell
// which field was refused. The cases below therefore spoil a single field of an otherwise complete
// form.
constexpr const char* kFormMessage = "Complete host, puerto, base, usuario, contraseña y una sucursal válida.";

// Leaves `isManual` at its default, which sends validate() down the confirmation road instead of
// the connection road. The defaults for source and file let a case name just what it varies.
MigrationForm migrationForm(std::string confirmation, MigrationSource source = MigrationSource::systemPostgres,
                            std::optional<fs::path> file = std::nullopt) {
    MigrationForm form;
    form.source = source;
    form.sqlFile = std::move(file);
    form.confirmation = std::move(confirmation);
    return form;
}

// Port and branch are strings here, as a user types them; turning them into numbers is part of
// what validate() is tested for.
MigrationForm connectionForm() {
    MigrationForm form;
    form.isManual = true;
    form.host = "db.example.com";
    form.port = "5432";
    form.database = "erp";
    form.user = "erp";
    form.password = "secreto";
    form.branch = "3";
    return form;
}

// The request expected from connectionForm(). Database and user are fixed to the same "erp" as
// there, so a change to one helper needs the same change in the other.
MigrationRequest manual(std::string host, std::int32_t port, std::string password = "secreto",
                        std::int64_t branch = 3) {
    return MigrationRequest::Manual{ManualPostgresConnection{
        .host = std::move(host), .port = port, .database = "erp", .user = "erp", .password = std::move(password),
        .branch = branch}};
}

// The expected value is a variant, and comparing variants also compares which alternative they
// hold. A form that should be refused therefore fails its case if validate() returns any request,
// and the other way round.
TEST(MigrationValidation, EachFormGivesItsRequestOrItsOneMessage) {
    struct Case {
        const char* name;
        MigrationForm form;
        Outcome expected;
    };
    const auto withPort = [](std::string port) {
        MigrationForm form = connectionForm();
        form.port = std::move(port);
        return form;
    };
    // The branch is tried at 0, at -1 and empty, while the complete form passes with 3: a branch
    // must be a number from 1 up.
    const auto withBranch = [](std::string branch) {
        MigrationForm form = connectionForm();
        form.branch = std::move(branch);
        return form;
    };
    const auto with = [](std::string MigrationForm::*field, std::string value) {
        MigrationForm form = connectionForm();
        form.*field = std::move(value);
        return form;
    };
    // Several rows sit on an edge. "acm" without a file is wrong twice and must give the
    // confirmation's message. 65536 is one above the highest port, and the port of twenty nines
    // does not fit in 64 bits, so it must be refused and not wrap around. The Arabic-Indic digits
    // spell 5432, which a parser that takes any Unicode digit would accept. The password is the
    // exception to trimming: three blanks are a password, while a host of blanks is missing.
    const Case cases[] = {
        // The confirmation.
        {"the name with blanks around is sent untrimmed", migrationForm("  acme "),
         MigrationRequest::Migrate{MigrationSource::systemPostgres, std::nullopt, "  acme "}},
        {"another letter case is refused, quoting the name", migrationForm("ACME"),
         std::string("Escriba exactamente acme para continuar.")},
        {"a line break is not trimmed", migrationForm("acme\n"), std::string("Escriba exactamente acme para continuar.")},
        {"the confirmation comes before the missing file", migrationForm("acm", MigrationSource::sqlFile),
         std::string("Escriba exactamente acme para continuar.")},
        {"the SQL-file source needs its file", migrationForm("acme", MigrationSource::sqlFile),
         std::string("Seleccione el archivo SQL.")},
        {"the SQL-file source sends its file", migrationForm("acme", MigrationSource::sqlFile, "/datos/copia.sql"),
         MigrationRequest::Migrate{MigrationSource::sqlFile, fs::path("/datos/copia.sql"), "acme"}},
        {"another source never sends a file chosen before",
         migrationForm("acme", MigrationSource::serverSnapshot, "/datos/copia.sql"),
         MigrationRequest::Migrate{MigrationSource::serverSnapshot, std::nullopt, "acme"}},
        // The connection form.
        {"a complete form", connectionForm(), manual("db.example.com", 5432)},
        {"a leading plus", withPort("+5432"), manual("db.example.com", 5432)},
        {"a port with a leading blank", withPort(" 5432"), std::string(kFormMessage)},
        {"port 0", withPort("0"), std::string(kFormMessage)},
        {"port 65536", withPort("65536"), std::string(kFormMessage)},
        {"digits and a letter", withPort("5432a"), std::string(kFormMessage)},
        {"a port past 64 bits", withPort("99999999999999999999"), std::string(kFormMessage)},
        {"no port", withPort(""), std::string(kFormMessage)},
        {"Arabic-Indic digits", withPort("\u0665\u0664\u0663\u0662"), std::string(kFormMessage)},
        {"branch 0", withBranch("0"), std::string(kFormMessage)},
        {"branch -1", withBranch("-1"), std::string(kFormMessage)},
        {"no branch", withBranch(""), std::string(kFormMessage)},
        {"no host", with(&MigrationForm::host, " \t"), std::string(kFormMessage)},
        {"no database", with(&MigrationForm::database, ""), std::string(kFormMessage)},
        {"no user", with(&MigrationForm::user, "\u3000"), std::string(kFormMessage)},
        {"no password", with(&MigrationForm::password, ""), std::string(kFormMessage)},
        {"a password of blanks is taken as typed", with(&MigrationForm::password, "   "),
         manual("db.example.com", 5432, "   ")},
        {"the host is sent trimmed", with(&MigrationForm::host, " db "), manual("db", 5432)},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the streamed
    // name tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(MigrationDialog::validate(c.form, "acme"), c.expected) << c.name;
    }
    // NFC on both sides: "é" typed as "e" and a combining accent matches.
    EXPECT_EQ(MigrationDialog::validate(migrationForm("cafe\u0301"), "caf\u00E9"),
              Outcome(MigrationRequest::Migrate{MigrationSource::systemPostgres, std::nullopt, "cafe\u0301"}));
}

// Writes the shape {"confs": [{"key": ..., "value": ...}]}. Values are strings, also for port and
// branch. A test has to call this before it builds the dialog, because the stored connection is
// read once the dialog exists.
void storeConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    json::Value confs = json::Value::array();
    for (const auto& [key, value] : entries) confs.push_back({{"key", key}, {"value", value}});
    test::writeFile(ImplementationConfig::file(name), json::Value{{"confs", confs}}.dump());
}

// The fixture stands in for the dialog's owner: it answers the file chooser, records what the
// dialog finishes with and dismisses it. Tests steer it through `nextChoice` and read `requests`
// and `panels`.
class MigrationDialogTest : public test::DialogTest {
protected:
    // Returns with the stored connection already read, so a test can look at the fields at once. A
    // test about the time before that has to build the dialog itself.
    MigrationDialog* open(DatabaseMode mode) {
        // The chooser answers inside the click that opened it and reads `nextChoice` at that
        // moment. Tests can therefore set the choice after open(), and see its effect as soon as
        // click() returns.
        auto* dialog = new MigrationDialog(
            host.get(), kAcme, mode, [this](QWidget* parent, std::function<void(std::optional<fs::path>)> chosen) {
                EXPECT_EQ(parent, current.data());
                ++panels;
                chosen(nextChoice);
            });
        // Connected before the dialog is shown, so no finish can be missed. The vector keeps each
        // signal, which lets a test tell one finish from two.
        QObject::connect(dialog, &MigrationDialog::finishedWith, [this](const std::optional<MigrationRequest>& request) {
            requests.push_back(request);
            if (current) current->dismiss();
        });
        // Must be set before the dialog is presented, since both lambdas above work through
        // `current`.
        current = dialog;
        present(dialog);
        // The stored connection is read on a worker.
        test::settle();
        return dialog;
    }

    // A QPointer turns null when the dialog is destroyed, so the handler's check of `current`
    // holds also after a dismissal.
    QPointer<MigrationDialog> current;
    // An entry without a value is a cancel; an entry with a value is a confirmed request.
    std::vector<std::optional<MigrationRequest>> requests;
    // Empty stands for a panel that the user cancelled.
    std::optional<fs::path> nextChoice;
    int panels = 0;
};

// The two modes that open on the connection form are 600 high, the two that open on the migration
// 620. For a managed database just the manual row is left, because there is nothing to migrate
// into the managed server.
TEST_F(MigrationDialogTest, EachDatabaseModeOpensItsRowsSelectionTitleButtonAndHeight) {
    struct Case {
        const char* name;
        DatabaseMode mode;
        bool allRows;
        bool manual;
        QString title;
        QString button;
        int height;
    };
    const Case cases[] = {
        {"managed", DatabaseMode::managedPostgres, false, true, "Configurar conexión PostgreSQL", "Guardar conexión",
         600},
        {"system", DatabaseMode::systemPostgres, true, false, "Migrar a PostgreSQL administrado", "Iniciar migración",
         620},
        {"external", DatabaseMode::externalPostgres, true, true, "Configurar conexión PostgreSQL", "Guardar conexión",
         600},
        {"no database", DatabaseMode::noDatabase, true, false, "Migrar a PostgreSQL administrado", "Iniciar migración",
         620},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.mode);
        // isVisible() is true in Qt only when the ancestors are shown too, so these checks depend
        // on open() having presented the dialog.
        EXPECT_EQ(current->systemRow()->isVisible(), c.allRows);
        EXPECT_EQ(current->sqlFileRow()->isVisible(), c.allRows);
        EXPECT_EQ(current->serverRow()->isVisible(), c.allRows);
        EXPECT_TRUE(current->manualRow()->isVisible());
        EXPECT_EQ(current->isManual(), c.manual);
        // The source has a value in the manual modes as well, where its label is hidden.
        EXPECT_EQ(current->source(), MigrationSource::systemPostgres);
        EXPECT_EQ(current->titleLabel()->text(), c.title);
        EXPECT_EQ(current->primaryButton()->text(), c.button);
        EXPECT_EQ(current->size(), QSize(560, c.height));
        EXPECT_EQ(current->noticeBox()->isVisible(), !c.manual);
        EXPECT_EQ(current->confirmationBlock()->isVisible(), !c.manual);
        EXPECT_EQ(current->connectionForm()->isVisible(), c.manual);
        EXPECT_EQ(current->selectedSourceLabel()->isVisible(), !c.manual);
        if (!c.manual) {
            EXPECT_EQ(current->selectedSourceLabel()->text(), QStringLiteral("Fuente seleccionada: Base PostgreSQL instalada"));
        }
        // The loop shares one host and one `current`, so the dismissal and its pending events have
        // to be through before the next mode opens.
        current->dismiss();
        test::processPending();
    }
}

// Starts in the manual mode at 600, goes to a migration source at 620 and back again. Mode and
// source are separate state: only then can the manual row change the one and keep the other.
TEST_F(MigrationDialogTest, TheRowsSwitchModesAndTheSheetsHeightFollows) {
    open(DatabaseMode::externalPostgres);
    current->serverRow()->click();
    EXPECT_FALSE(current->isManual());
    EXPECT_EQ(current->source(), MigrationSource::serverSnapshot);
    EXPECT_EQ(current->selectedSourceLabel()->text(), QStringLiteral("Fuente seleccionada: Copia desde el servidor"));
    EXPECT_EQ(current->height(), 620);
    current->manualRow()->click();
    EXPECT_TRUE(current->isManual());
    // The manual row leaves the source picked before untouched.
    EXPECT_EQ(current->source(), MigrationSource::serverSnapshot);
    EXPECT_EQ(current->height(), 600);
    current->systemRow()->click();
    EXPECT_EQ(current->source(), MigrationSource::systemPostgres);
    EXPECT_EQ(current->titleLabel()->text(), QStringLiteral("Migrar a PostgreSQL administrado"));
}

// The stored strings "6543" and "7" go through the fields as text and come out of the confirm as
// the numbers 6543 and 7.
TEST_F(MigrationDialogTest, AStoredConnectionFillsTheFormWithThePasswordMasked) {
    storeConfig(kAcme.name, {{"postgres.host", "db.example.com"},
                             {"postgres.port", "6543"},
                             {"postgres.database", "erp_acme"},
                             {"postgres.user", "erp"},
                             {"postgres.password", "s3cr3t"},
                             {"branch", "7"}});
    open(DatabaseMode::externalPostgres);
    EXPECT_EQ(current->hostField()->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(current->portField()->text(), QStringLiteral("6543"));
    EXPECT_EQ(current->databaseField()->text(), QStringLiteral("erp_acme"));
    EXPECT_EQ(current->userField()->text(), QStringLiteral("erp"));
    EXPECT_EQ(current->passwordField()->text(), QStringLiteral("s3cr3t"));
    EXPECT_EQ(current->branchField()->text(), QStringLiteral("7"));
    EXPECT_EQ(current->passwordField()->echoMode(), QLineEdit::Password);
    // text() returns the real password whatever the echo mode is; displayText() is what the screen
    // shows, so this is the check that proves the masking.
    EXPECT_NE(current->passwordField()->displayText(), QStringLiteral("s3cr3t"));

    // Nothing was typed, so the request shows that a filled form passes the validation as it
    // stands.
    current->primaryButton()->click();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].has_value());
    // manual() gives a null pointer for a migration request; the ASSERT keeps the next line from
    // reading through it.
    ASSERT_NE(requests[0]->manual(), nullptr);
    EXPECT_EQ(requests[0]->manual()->connection,
              (ManualPostgresConnection{"db.example.com", 6543, "erp_acme", "erp", "s3cr3t", 7}));
}

// One typed field holds back the whole stored connection, not just its own value. Mixing "ana"
// with the stored host and password would give a connection that nobody entered.
TEST_F(MigrationDialogTest, TheStoredConnectionComesAfterTheSheetIsBuiltAndNeverOverWhatWasTyped) {
    storeConfig(kAcme.name, {{"postgres.host", "db.example.com"},
                             {"postgres.database", "erp_acme"},
                             {"postgres.user", "erp"},
                             {"postgres.password", "s3cr3t"},
                             {"branch", "7"}});
    // Built by hand because open() settles the worker before it returns, which would leave no
    // moment to type in first. No chooser is needed, as no file row is clicked.
    auto* dialog = new MigrationDialog(host.get(), kAcme, DatabaseMode::externalPostgres, {});
    current = dialog;
    // No event has run yet, so the worker's answer cannot have come in.
    EXPECT_EQ(dialog->hostField()->text(), QString());
    EXPECT_EQ(dialog->portField()->text(), QStringLiteral("5432"));
    // keyClicks() delivers the keys straight to the widget, so the text is in place before
    // settle() lets the stored connection arrive.
    QTest::keyClicks(dialog->userField(), "ana");
    present(dialog);
    test::settle();
    EXPECT_EQ(current->userField()->text(), QStringLiteral("ana"));
    for (QLineEdit* field : {current->hostField(), current->databaseField(), current->passwordField(),
                             current->branchField()}) {
        EXPECT_EQ(field->text(), QString()) << field->objectName().toStdString();
    }
    EXPECT_EQ(current->portField()->text(), QStringLiteral("5432"));
}

// Database and password are missing here, so even the stored host and user stay out of the form:
// it is filled whole or not at all.
TEST_F(MigrationDialogTest, AnIncompleteStoredConnectionLeavesTheFormEmptyButThePort) {
    storeConfig(kAcme.name, {{"postgres.host", "db.example.com"}, {"postgres.user", "erp"}, {"branch", "7"}});
    open(DatabaseMode::externalPostgres);
    for (QLineEdit* field : {current->hostField(), current->databaseField(), current->userField(),
                             current->passwordField(), current->branchField()}) {
        EXPECT_EQ(field->text(), QString()) << field->objectName().toStdString();
    }
    EXPECT_EQ(current->portField()->text(), QStringLiteral("5432"));
    // A placeholder is a hint and not a value. The host shows "localhost" in grey but its text is
    // empty, which is why the confirm below is refused.
    EXPECT_EQ(current->hostField()->placeholderText(), QStringLiteral("localhost"));
    EXPECT_EQ(current->portField()->placeholderText(), QStringLiteral("5432"));

    current->primaryButton()->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(current->validation(), kFormMessage);
    EXPECT_TRUE(current->validationLabel()->isVisible());
}

// The chosen file outlives a change of source and a cancelled panel. What decides whether it is
// sent is the source at the time of the confirm.
TEST_F(MigrationDialogTest, AChosenFileIsSentOnlyForItsSourceAndACancelledPanelKeepsIt) {
    open(DatabaseMode::systemPostgres);
    nextChoice = fs::path("/datos/respaldos/acme-2026-01-05.sql");
    current->sqlFileRow()->click();
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(current->source(), MigrationSource::sqlFile);
    EXPECT_TRUE(current->pathLabel()->isVisible());
    EXPECT_EQ(current->pathLabel()->text(), QStringLiteral("/datos/respaldos/acme-2026-01-05.sql"));
    EXPECT_EQ(current->selectedSourceLabel()->text(), QStringLiteral("Fuente seleccionada: Archivo .sql"));

    // Another source: the path goes out of sight and out of the request.
    current->systemRow()->click();
    EXPECT_FALSE(current->pathLabel()->isVisible());
    EXPECT_EQ(current->form().source, MigrationSource::systemPostgres);

    // The row again opens the panel again; cancelled, the earlier file stays.
    nextChoice.reset();
    current->sqlFileRow()->click();
    EXPECT_EQ(panels, 2);
    EXPECT_EQ(current->pathLabel()->text(), QStringLiteral("/datos/respaldos/acme-2026-01-05.sql"));
    current->confirmationField()->setText(QStringLiteral("acme"));
    // Return in the confirmation field must not start a migration, even with the right name typed;
    // the click that follows shows that the form was ready to go.
    QTest::keyClick(current->confirmationField(), Qt::Key_Return);
    EXPECT_TRUE(requests.empty());
    current->primaryButton()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], MigrationRequest(MigrationRequest::Migrate{
                               MigrationSource::sqlFile, fs::path("/datos/respaldos/acme-2026-01-05.sql"), "acme"}));
}

// The same rule as in the validation table, here through the widgets: the file is still remembered
// by the dialog, yet the request carries none.
TEST_F(MigrationDialogTest, AnotherSourceSendsNoFileChosenBefore) {
    open(DatabaseMode::systemPostgres);
    nextChoice = fs::path("/datos/copia.sql");
    current->sqlFileRow()->click();
    current->systemRow()->click();
    current->confirmationField()->setText(QStringLiteral("acme"));
    current->primaryButton()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              MigrationRequest(MigrationRequest::Migrate{MigrationSource::systemPostgres, std::nullopt, "acme"}));
}

// "Acme" differs from the name in one capital. A refusal emits no finishedWith, so the dialog
// stays open and the widgets can still be read.
TEST_F(MigrationDialogTest, AWrongConfirmationShowsItsLineAndSendsNothing) {
    open(DatabaseMode::systemPostgres);
    current->confirmationField()->setText(QStringLiteral("Acme"));
    current->primaryButton()->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(current->validationLabel()->text(), QStringLiteral("Escriba exactamente acme para continuar."));
    EXPECT_TRUE(current->validationLabel()->isVisible());
    // The line stays until the next confirm, also across the modes.
    current->manualRow()->click();
    EXPECT_TRUE(current->validationLabel()->isVisible());
}

// Two dialogs in a row. The first covers the keys, the second that confirming twice gives one
// request.
TEST_F(MigrationDialogTest, EscapeSendsNothingReturnConfirmsNothingAndAConfirmFinishesOnce) {
    open(DatabaseMode::managedPostgres);
    for (QLineEdit* field : {current->hostField(), current->passwordField()}) {
        QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_TRUE(requests.empty());
    // The form is empty, so a confirm by Return would have left the form's message here. An empty
    // text shows that no confirm was tried at all.
    EXPECT_EQ(current->validation(), "");
    // Qt presses a dialog's default button on Return, so the primary button must not be one.
    EXPECT_FALSE(current->primaryButton()->isDefault());
    QTest::keyClick(current->hostField(), Qt::Key_Escape);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::nullopt);

    // Drops the cancel of the first dialog, so that the size check below counts the second one
    // alone.
    requests.clear();
    // Neither host nor port is stored, and the connection still counts as complete: the host is
    // filled in as 127.0.0.1. Compare the test with the missing database and password, where
    // nothing is filled.
    storeConfig(kAcme.name, {{"postgres.database", "erp"}, {"postgres.user", "erp"}, {"postgres.password", "x"},
                             {"branch", "2"}});
    open(DatabaseMode::managedPostgres);
    // The handler dismisses the dialog during the first confirm. The plain pointer aims the second
    // call at the same object, and no events run in between.
    MigrationDialog* dialog = current;
    dialog->confirm();
    dialog->confirm();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].has_value());
    EXPECT_EQ(requests[0]->manual()->connection.host, "127.0.0.1");
}

// The path has 227 characters in a dialog 560 pixels wide, so it cannot fit. Its start and its
// file name are the parts a user recognises it by.
TEST_F(MigrationDialogTest, ALongPathIsElidedInTheMiddle) {
    open(DatabaseMode::systemPostgres);
    const std::string folder(200, 'x');
    nextChoice = fs::path("/Users/ana/" + folder + "/copia-final.sql");
    current->sqlFileRow()->click();
    // Lets the layout settle first, because the elided text depends on the width the label was
    // given.
    test::processPending();
    const QString shown = current->pathLabel()->displayedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/Users/ana/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("copia-final.sql"))) << shown.toStdString();
    // The ellipsis is the proof of the shortening; the full path would pass the two checks above
    // as well.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

}  // namespace
}  // namespace orvenkast
