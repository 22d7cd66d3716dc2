// The remote-support dialog over a scripted installer and a real log file,
// and its success road through the main window.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Logging/LogFile.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/RemoteSupportDialog.hpp"
#include "Views/Widgets/CircleButton.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

// Runs the dialog alone over a shown host widget. A test scripts `installer` first, then calls
// open() and works through `current`; each answer the dialog gives lands in `finishes`.
class RemoteSupportDialogTest : public test::DialogTest {
protected:
    // The order matters: a held installer waits inside its worker, so it is released first, then
    // the event loop runs for up to five seconds until the dialog is idle, and only then does the
    // base class destroy the host.
    void TearDown() override {
        installer->release();
        if (current) test::runUntil([this] { return !current->isBusy(); }, 5s);
        test::DialogTest::TearDown();
    }

    // Connects the handler before the dialog is presented, so no answer can be missed. The handler
    // records the answer and then dismisses the dialog, so a test that reaches finishedWith has no
    // open dialog left.
    RemoteSupportDialog* open() {
        auto* dialog = new RemoteSupportDialog(host.get(), installer, &log);
        QObject::connect(dialog, &RemoteSupportDialog::finishedWith, [this](bool enrolled) {
            finishes.push_back(enrolled);
            if (current) current->dismiss();
        });
        current = dialog;
        return present(dialog);
    }

    /// Every line of the log as written (flushed first), without time and pid.
    std::vector<std::string> logLines() { return test::logMessages(log); }

    // Declared before `log`, which is built from its path. Members are destroyed in reverse order,
    // so the log goes before the folder that holds its file.
    test::TemporaryDirectory folder;
    LogFile log{"remote-support.log", folder.path(), 1024 * 1024};
    std::shared_ptr<test::ScriptedInstaller> installer = std::make_shared<test::ScriptedInstaller>();
    // Becomes null by itself once the dialog is deleted, hence the checks before it is used in the
    // handler and in TearDown.
    QPointer<RemoteSupportDialog> current;
    // One entry for each finishedWith, in order: true after an enrolment, false after a cancel.
    std::vector<bool> finishes;
};

// All cases go through the same open dialog, so the accepted one must stay last: its finish
// dismisses the dialog. "1234 678" has eight characters but seven digits, " 12345678" would pass
// if blanks were trimmed, and the full-width digits are digits to Unicode but not ASCII.
TEST_F(RemoteSupportDialogTest, OnlyExactlyEightASCIIDigitsAsTypedStartAnEnrolment) {
    struct Case {
        const char* name;
        QString typed;
        bool accepted;
    };
    const Case cases[] = {
        {"seven digits", "1234567", false},
        {"nine digits", "123456789", false},
        {"a blank among the digits", "1234 678", false},
        {"a leading blank", " 12345678", false},
        {"a trailing blank", "12345678 ", false},
        {"full-width digits", QStringLiteral("１２３４５６７８"), false},
        {"eight digits", "12345678", true},
    };
    installer->end = test::ScriptedInstaller::End::enrolled;
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current->codeField()->setText(c.typed);
        current->installButton()->click();
        if (!c.accepted) {
            EXPECT_EQ(current->statusText(), "Ingrese exactamente los 8 números generados en Orvenkast Keswa.");
            EXPECT_TRUE(current->statusLabel()->isVisible());
            EXPECT_FALSE(current->isBusy());
            // Holds on each rejected pass because no accepted code has come before it.
            EXPECT_TRUE(installer->tokens().empty());
            EXPECT_TRUE(logLines().empty());
        } else {
            // The enrolment ends on a worker, so its result arrives only while the event loop
            // runs.
            ASSERT_TRUE(test::runUntil([this] { return !finishes.empty(); }));
        }
    }
    // A single token shows that the six rejected texts never reached the installer.
    EXPECT_EQ(installer->tokens(), std::vector<std::string>{"12345678"});
    EXPECT_EQ(finishes, std::vector<bool>{true});
}

TEST_F(RemoteSupportDialogTest, StatusLinesFromTheWorkerShowInOrderThenTheGeneralTextAndOneUILineWithoutTheCode) {
    installer->lines = {"Descargando soporte remoto...", "Instalando soporte remoto...",
                        "Conectando soporte remoto con Velutra..."};
    installer->end = test::ScriptedInstaller::End::failed;
    // Held before the start, so the worker stops after each line; otherwise one line could replace
    // another before the test had read it.
    installer->hold();
    open();
    EXPECT_FALSE(current->statusLabel()->isVisible());
    EXPECT_FALSE(current->progressBar()->isVisible());
    current->codeField()->setText(QStringLiteral("87654321"));
    // Return in the code field starts the enrolment just as a click on the button does.
    QTest::keyClick(current->codeField(), Qt::Key_Return);
    ASSERT_TRUE(current->isBusy());
    EXPECT_EQ(current->statusText(), "Preparando gestión remota...");
    EXPECT_TRUE(current->progressBar()->isVisible());
    EXPECT_FALSE(current->codeField()->isEnabled());
    EXPECT_FALSE(current->installButton()->isEnabled());
    EXPECT_FALSE(current->cancelButton()->isEnabled());
    // Each line in turn: the installer waits after each one.
    for (const std::string& line : installer->lines) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(test::runUntil([this, &line] { return current->statusText() == line; }));
        EXPECT_EQ(current->statusLabel()->text().toStdString(), line);
        // Lets the worker past the line just checked. After the third step it has left its loop
        // and waits for release(), so the dialog is still busy for the checks below.
        installer->step();
    }

    // While busy: Return, Escape, a window close and "Cancelar" do nothing.
    QTest::keyClick(current->codeField(), Qt::Key_Return);
    QTest::keyClick(current, Qt::Key_Escape);
    current->close();
    current->cancelButton()->click();
    EXPECT_TRUE(finishes.empty());
    // Still one token: the second Return started no second enrolment.
    EXPECT_EQ(installer->tokens().size(), 1u);

    // Opens the installer's last wait, after which it throws its scripted LauncherError.
    installer->release();
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    // The user sees this general text; the error's own message goes to the log, as checked below.
    EXPECT_EQ(current->statusText(), "El código ingresado parece estar equivocado o bien hay problemas con tu conexión.");
    EXPECT_EQ(current->codeField()->text(), QStringLiteral("87654321"));
    EXPECT_FALSE(current->progressBar()->isVisible());
    const std::vector<std::string> lines = logLines();
    // Exactly one line, so the three status lines were not logged either.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "[UI] LauncherError: El portal rechazó la inscripción (HTTP 403).");
    EXPECT_EQ(lines.front().find("87654321"), std::string::npos);
    EXPECT_TRUE(finishes.empty());
}

// The installer throws PrivilegedShell::Cancelled here, which the dialog tells apart from a
// LauncherError: it has a text of its own, leaves no log line and keeps the dialog open.
TEST_F(RemoteSupportDialogTest, ADismissedAdministratorPromptShowsItsTextAndLogsNothing) {
    installer->end = test::ScriptedInstaller::End::cancelledPrompt;
    open();
    current->codeField()->setText(QStringLiteral("12345678"));
    current->installButton()->click();
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    EXPECT_EQ(current->statusText(),
              "Se canceló la autorización de administrador; la gestión remota no quedó configurada.");
    EXPECT_TRUE(logLines().empty());
    EXPECT_TRUE(finishes.empty());
    // Idle again: Escape cancels.
    QTest::keyClick(current->codeField(), Qt::Key_Escape);
    // Needs no wait: the handler has already run when keyClick returns.
    EXPECT_EQ(finishes, std::vector<bool>{false});
}

/// The success road through the main window: the dialog closes, the window
/// reads `isConfigured` again, and its remote-support circle turns green.
class RemoteSupportThroughTheWindowTest : public test::ViewTest {};

TEST_F(RemoteSupportThroughTheWindowTest, ASuccessfulEnrolmentTurnsTheToolbarCircleGreen) {
    showWindow();
    model->configureRemoteSupport();
    test::processPending();
    // The cast gives null when no modal widget is active or when it is another kind of dialog, and
    // the assertion then ends the test before the pointer is used.
    auto* dialog = qobject_cast<RemoteSupportDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(view->remoteSupportButton()->isConfigured());

    // Set after the circle was seen unconfigured and before the click, so the new value is in
    // place when the window reads it again.
    rustDesk->configured = true;  // what the enrolment leaves behind
    dialog->codeField()->setText(QStringLiteral("12345678"));
    dialog->installButton()->click();
    ASSERT_TRUE(test::runUntil([this] { return !model->showRemoteSupport(); }));
    // Lets the dismissed dialog be deleted and the circle be updated before both are looked at.
    test::processPending();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(model->isRemoteSupportConfigured());
    EXPECT_TRUE(view->remoteSupportButton()->isConfigured());
    EXPECT_EQ(model->statusText(), "Gestión remota instalada y vinculada correctamente.");
}

}  // namespace
}  // namespace orvenkast
