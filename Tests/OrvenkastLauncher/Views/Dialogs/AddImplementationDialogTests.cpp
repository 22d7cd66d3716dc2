// The add-implementation dialog against a loopback ERP server that answers
// "check-implementation".

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <httplib.h>

#include "Foundation/Connectivity.hpp"
#include "Models/Implementation.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/AddImplementationDialog.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

// Drives the add-implementation dialog through its own widgets while a loopback ERP server
// answers, then compares the request sent, the model's status and results, and the rows shown. The
// server's handler runs off the main thread and answers with what `status`, `body` and `delay`
// hold, so a test sets them before it searches. `search` fills the field, clicks and runs the
// event loop until the model is idle. A clicked row or a cancel comes back through `finishedWith`
// into `finished`, and the same handler dismisses the dialog. Whether the process is offline is
// shared by all dialogs, so one failed request changes what a later dialog does.
constexpr const char* kAcme =
    R"({"iname":"acme","ienterprisename":"ACME SA","icity":"","environment":"DEV","databaseMode":1})";

class AddImplementationDialogTest : public test::DialogTest {
protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        erp = std::make_unique<test::ErpServerStandIn>(release.path());
        // The names the server received, decoded as a server decodes them.
        erp->server().handle("GET", "/check-implementation", [this](const httplib::Request& request,
                                                                   httplib::Response& response) {
            {
                // Held only for the push. The main thread takes the same mutex in
                // `processUntilAnswered`, and it would stall for the whole pause if the lock were
                // kept over it.
                std::lock_guard lock(mutex);
                received.push_back(request.get_param_value("iname"));
            }
            if (delay.count() > 0) erp->server().pause(delay);
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    void TearDown() override {
        // Gives a search that is still running up to 5 s to end before the base fixture tears
        // down. The result is not checked, so running out of time here does not fail the test.
        processUntilAnswered();
        test::DialogTest::TearDown();
    }

    /// A dialog whose ERP server is the stand-in (or `base` when given).
    AddImplementationDialog* open(std::vector<std::shared_ptr<Implementation>> installed = {},
                                  std::optional<URL> base = std::nullopt) {
        // Parented to the host and never deleted here. Once dismissed, the dialog goes away when
        // pending events are processed, and `current` then turns null by itself.
        auto* dialog = new AddImplementationDialog(
            host.get(), std::move(installed), test::checkAt(base.value_or(erp->baseURL())));
        QObject::connect(dialog, &AddImplementationDialog::finishedWith,
                         [this](const std::shared_ptr<Implementation>& found) {
                             // Recorded before the dismissal, so the outcome outlives the dialog.
                             // A null pointer in the list means that the user cancelled.
                             finished.push_back(found);
                             if (current) current->dismiss();
                         });
        // Set before the dialog is presented, because the handler above reaches the dialog through
        // `current`.
        current = dialog;
        return present(dialog);
    }

    /// Puts the name in the field (QTest types ASCII only).
    void type(const QString& name) {
        current->nameField()->setFocus();
        current->nameField()->setText(name);
    }

    // The click makes the model busy before it returns, so the wait cannot end ahead of a search
    // that has just begun. A search refused on the spot leaves the model idle and the wait ends at
    // once. A failed ASSERT leaves this helper only; the calling test goes on.
    void search(const QString& name) {
        type(name);
        current->searchButton()->click();
        ASSERT_TRUE(test::runUntil([this] { return !current->model().isBusy(); }));
    }

    // Counts what reached the server on this path, so 0 proves that a refusal happened before
    // anything was sent.
    std::size_t hits() { return erp->server().requests("/check-implementation").size(); }

    // A dialog that is already gone counts as answered, as there is no model left to ask.
    void processUntilAnswered() {
        test::runUntil([this] {
            std::lock_guard lock(mutex);
            return !current || !current->model().isBusy();
        }, 5s);
    }

    // Declared before the server that gets its path, so the folder is destroyed after the server.
    test::TemporaryDirectory release;
    std::unique_ptr<test::ErpServerStandIn> erp;
    std::mutex mutex;
    std::vector<std::string> received;
    int status = 200;
    std::string body = kAcme;
    std::chrono::milliseconds delay{0};
    QPointer<AddImplementationDialog> current;
    std::vector<std::shared_ptr<Implementation>> finished;
};

TEST_F(AddImplementationDialogTest, AFoundImplementationTakesTheModelsEnvironmentAndTheManagedModeAndClickingItFinishes) {
    open();
    search("acme");
    const AddImplementationModel& model = current->model();
    EXPECT_EQ(model.statusText(), "Se encontró 1 implementación.");
    ASSERT_EQ(current->rows().size(), 1u);
    // A copy of the shared pointer, since the click below dismisses the dialog and the comparison
    // with `finished` comes after it.
    const std::shared_ptr<Implementation> found = model.results().front();
    EXPECT_EQ(found->iname(), "acme");
    EXPECT_EQ(found->ienterprisename(), "ACME SA");
    // The server's answer says "DEV", yet the result has the environment the model searches in,
    // which is PROD until the selector changes it.
    EXPECT_EQ(found->environment(), "PROD");
    EXPECT_EQ(found->databaseMode(), DatabaseMode::managedPostgres);
    EXPECT_FALSE(found->isReady());
    EXPECT_FALSE(found->isStartBlocked());
    AddImplementationResultRow* row = current->rows().front();
    EXPECT_EQ(row->detailText(), QStringLiteral("acme"));
    EXPECT_EQ(row->actionText(), QStringLiteral("Instalar"));
    EXPECT_EQ(current->statusLabel()->text(), QStringLiteral("Se encontró 1 implementación."));

    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1u);
    // Compares pointers: the caller gets the very object listed in the results, not another one
    // with equal fields.
    EXPECT_EQ(finished.front(), found);
    EXPECT_FALSE(Connectivity::isOffline());
}

// With the empty city of `kAcme` the row shows "acme" alone, without the dot; here "Monterrey"
// adds both the dot and the city.
TEST_F(AddImplementationDialogTest, TheCityFollowsTheNameAfterAMiddleDot) {
    body = R"({"iname":"acme","ienterprisename":"ACME SA","icity":"Monterrey"})";
    open();
    search("acme");
    ASSERT_EQ(current->rows().size(), 1u);
    EXPECT_EQ(current->rows().front()->detailText(), QStringLiteral("acme · Monterrey"));
}

TEST_F(AddImplementationDialogTest, AnInstalledNameIgnoringCaseInTheSameEnvironmentCannotBeChosen) {
    struct Case {
        const char* name;
        std::string installedEnvironment;
        bool installed;
    };
    // The server answers "acme" and the search runs in PROD. "ACME" in PROD is therefore the same
    // implementation despite its case, while "ACME" in DEV is a different one and leaves the row
    // open to choice.
    const Case cases[] = {
        {"installed as ACME in PROD", "PROD", true},
        {"installed as ACME in DEV only", "DEV", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        open({test::makeImplementation("ACME", c.installedEnvironment)});
        search("acme");
        ASSERT_EQ(current->rows().size(), 1u);
        AddImplementationResultRow* row = current->rows().front();
        EXPECT_EQ(row->implementation()->isInstalled(), c.installed);
        EXPECT_EQ(row->actionText(), c.installed ? QStringLiteral("Instalada") : QStringLiteral("Instalar"));
        EXPECT_EQ(row->isEnabled(), !c.installed);
        // "Instalar" in the brand colour, "Instalada" muted, also on a disabled row.
        auto* action = row->findChildren<QLabel*>().back();
        // Guards the choice of the last label as the action text; if the row's labels changed
        // order, the colour check below would look at the wrong place.
        ASSERT_EQ(action->text(), row->actionText());
        // Only the area of the action label is searched, so the same colour elsewhere in the row
        // cannot satisfy the check.
        const QImage image = row->grab().toImage();
        EXPECT_TRUE(test::containsColour(image, c.installed ? Palette::muted : Palette::brand,
                                         action->geometry()))
            << c.name;
        // The click is sent in both cases. The disabled row must swallow it, leaving `finished`
        // empty, and the enabled row must finish once.
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(finished.size(), c.installed ? 0u : 1u);
        // Needed for the installed case, whose click finished nothing and left the dialog open.
        // The pending events are then run so that the next case starts without it.
        if (current) current->dismiss();
        test::processPending();
    }
}

TEST_F(AddImplementationDialogTest, AnyOtherAnswerIsNoResultAndTheProcessStaysOnline) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // The 404 and 500 bodies would be valid results with status 200, so there the status alone
    // decides. The array holds a valid object too, but only a bare object counts, and its iname
    // must be more than blanks.
    const Case cases[] = {
        {"404", 404, R"({"iname":"acme"})"},
        {"500", 500, R"({"iname":"acme"})"},
        {"an array", 200, R"([{"iname":"acme"}])"},
        {"not JSON", 200, "acme"},
        {"an object without iname", 200, R"({"name":"acme"})"},
        {"a blank iname", 200, R"({"iname":"  "})"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        search("acme");
        EXPECT_EQ(current->model().statusText(), "No se encontraron implementaciones.");
        EXPECT_TRUE(current->rows().empty());
        // A server that answers has been reached, whatever it says; only a request that fails to
        // get an answer turns the process offline.
        EXPECT_FALSE(Connectivity::isOffline());
    }
}

TEST_F(AddImplementationDialogTest, AFailedRequestMarksTheProcessOfflineAndLaterSearchesSendNothing) {
    // Nothing listens on this port, so the connection itself fails instead of bringing back an
    // error status.
    open({}, URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort())));
    search("acme");
    EXPECT_EQ(current->model().statusText(), "Modo sin conexión — se usarán los archivos instalados.");
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_TRUE(current->rows().empty());

    // The same dialog, now against a server that answers: offline, nothing
    // is asked, even for an empty name.
    current->dismiss();
    test::processPending();
    open();
    // The empty name shows the order of the checks: offline comes first, or this pass would ask
    // for the company's name instead.
    for (const QString& name : {QStringLiteral("acme"), QString()}) {
        type(name);
        current->searchButton()->click();
        EXPECT_EQ(current->model().statusText(),
                  "No se pueden buscar implementaciones mientras no haya conexión a internet.");
        EXPECT_FALSE(current->model().isBusy());
    }
    EXPECT_EQ(hits(), 0u);
}

TEST_F(AddImplementationDialogTest, ABlankNameIsRefusedAndSendsNothing) {
    open();
    // Blank means more than the ASCII space: a tab and the ideographic space U+3000 are trimmed as
    // well, which leaves an empty name.
    for (const QString& name : {QString(), QStringLiteral("   "), QStringLiteral("\t \u3000")}) {
        type(name);
        current->searchButton()->click();
        EXPECT_EQ(current->model().statusText(), "Ingrese el nombre de la empresa.");
        EXPECT_FALSE(current->model().isBusy());
    }
    EXPECT_EQ(hits(), 0u);
}

TEST_F(AddImplementationDialogTest, TheNameArrivesAsTypedTrimmedOfBlanks) {
    struct Case {
        const char* name;
        QString typed;
        std::string received;
        std::string target;
    };
    // `received` is the name after the server decoded it, `target` the raw request line. Both are
    // needed: a bare "+" in a query is read as a blank, so "a+b" has to travel as "a%2Bb" to
    // arrive unchanged. The "é" becomes its two UTF-8 bytes, %C3%A9.
    const Case cases[] = {
        {"a plain name sends the same bytes as ever", "acme", "acme", "/check-implementation?iname=acme"},
        {"blanks around are trimmed", "  acme\t", "acme", "/check-implementation?iname=acme"},
        {"a blank inside", "acme norte", "acme norte", "/check-implementation?iname=acme%20norte"},
        {"a plus", "a+b", "a+b", "/check-implementation?iname=a%2Bb"},
        {"an ampersand and an equals sign", "a&b=c", "a&b=c", "/check-implementation?iname=a%26b%3Dc"},
        {"an accent", "café", "café", "/check-implementation?iname=caf%C3%A9"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lets each case expect exactly one request. The `received` list is not emptied, which is
        // why its last entry is compared.
        erp->server().clearRequests();
        search(c.typed);
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(received.empty());
            EXPECT_EQ(received.back(), c.received);
        }
        const auto requests = erp->server().requests("/check-implementation");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().target, c.target);
        EXPECT_EQ(requests.front().header("Authorization"), std::nullopt);
    }
}

TEST_F(AddImplementationDialogTest, ControlShiftReturnShowsTheSelectorAndHidingItGoesBackToProduction) {
    open();
    // Starts with a result on screen, so the first step also shows that opening the selector
    // clears the list.
    search("acme");
    ASSERT_EQ(current->rows().size(), 1u);
    EXPECT_FALSE(current->environmentSelector()->isVisible());

    struct Step {
        const char* name;
        std::function<void()> act;
        bool selectorShown;
        std::string environment;
        bool productionChecked;
        bool demoChecked;
    };
    // The steps build on each other in one dialog: the third starts with DEV chosen, and hiding
    // the selector has to undo that choice.
    const Step steps[] = {
        {"the shortcut in the name field shows the selector",
         [this] { QTest::keyClick(current->nameField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier); },
         true, "PROD", true, false},
        {"Demo chooses DEV", [this] { QTest::mouseClick(current->demoButton(), Qt::LeftButton); }, true, "DEV", false,
         true},
        {"the shortcut again hides it and goes back to PROD",
         [this] { QTest::keyClick(current->nameField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier); },
         false, "PROD", true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        test::processPending();
        EXPECT_EQ(current->environmentSelector()->isVisible(), step.selectorShown);
        EXPECT_EQ(current->model().environment(), step.environment);
        EXPECT_EQ(current->productionButton()->isChecked(), step.productionChecked);
        EXPECT_EQ(current->demoButton()->isChecked(), step.demoChecked);
        EXPECT_TRUE(current->model().results().empty());
        // An empty status also shows that Return with Control and Shift did not start a search,
        // which would have left a text here.
        EXPECT_EQ(current->model().statusText(), "");
        EXPECT_TRUE(finished.empty());
    }
    // A search in DEV gives an implementation of DEV.
    QTest::keyClick(current->nameField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::mouseClick(current->demoButton(), Qt::LeftButton);
    search("acme");
    ASSERT_EQ(current->model().results().size(), 1u);
    EXPECT_EQ(current->model().results().front()->environment(), "DEV");
}

TEST_F(AddImplementationDialogTest, ReturnInTheFieldSearchesAndNeverCancels) {
    open();
    current->nameField()->setFocus();
    QTest::keyClicks(current->nameField(), "acme");
    QTest::keyClick(current->nameField(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([this] { return !current->model().isBusy(); }));
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(hits(), 1u);
    EXPECT_EQ(current->model().statusText(), "Se encontró 1 implementación.");
    // In a QDialog, Return can press an auto-default button. With the property off on both
    // buttons, Return reaches only the field's own handling, so it neither cancels nor searches a
    // second time.
    EXPECT_FALSE(current->cancelButton()->autoDefault());
    EXPECT_FALSE(current->searchButton()->autoDefault());
}

TEST_F(AddImplementationDialogTest, EscapeWhileASearchRunsFinishesWithNothingAndTheLateAnswerIsDropped) {
    // Long enough to look at the busy state and press Escape before the answer is sent.
    delay = 500ms;
    open();
    type("acme");
    current->searchButton()->click();
    ASSERT_TRUE(current->model().isBusy());
    EXPECT_EQ(current->model().statusText(), "Buscando en Orvenkast ERP...");
    EXPECT_FALSE(current->nameField()->isEnabled());
    EXPECT_FALSE(current->searchButton()->isEnabled());
    EXPECT_TRUE(current->cancelButton()->isEnabled());
    EXPECT_TRUE(current->spinner()->isVisible());

    // The field is disabled by now, and Escape must cancel all the same.
    QTest::keyClick(current->nameField(), Qt::Key_Escape);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished.front(), nullptr);
    test::processPending();
    // The dialog is destroyed while its request is still under way, so the answer has to cope with
    // a receiver that no longer exists.
    EXPECT_TRUE(current.isNull());

    // The answer comes and goes nowhere.
    ASSERT_TRUE(test::runUntil([this] { return hits() == 1; }));
    // Longer than the 500 ms delay, so the answer has time to arrive; a second entry in `finished`
    // would mean that it was still delivered.
    test::processFor(700ms);
    EXPECT_EQ(finished.size(), 1u);
}

}  // namespace
}  // namespace orvenkast
