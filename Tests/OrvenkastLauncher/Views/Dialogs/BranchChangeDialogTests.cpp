// The branch-change dialog through the real branch-change service, against
// the portal stand-in on loopback and a real config.json in the test's home.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Config/Paths.hpp"
#include "Foundation/JSON.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/BranchChangeDialog.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Entries = std::vector<ImplementationConfig::Entry>;

const ImplementationKey kAcme{"acme", "Acme Distribuciones S.A. de C.V.", "PROD"};

// Writes the whole file, so entries of an earlier call are replaced, not merged. The entries go
// into the "confs" array in the given order.
void storeConfig(const std::string& name, const Entries& entries) {
    json::Value confs = json::Value::array();
    for (const auto& entry : entries) confs.push_back({{"key", entry.key}, {"value", entry.value}});
    test::writeFile(ImplementationConfig::file(name), json::Value{{"confs", confs}}.dump());
}

class BranchChangeDialogTest : public test::DialogTest {
protected:
    void TearDown() override {
        // Waits for a request still under way, at most 5 s, before the base fixture tears down;
        // running out of time is not reported as a failure.
        if (current) test::runUntil([this] { return !current->isBusy(); }, 5s);
        test::DialogTest::TearDown();
    }

    /// The service over the portal stand-in, or over `portalBase` when given.
    std::shared_ptr<const BranchChangeService> serviceFor(std::optional<URL> portalBase = std::nullopt) {
        // The remote-support paths lie under a temporary root, and the PostgreSQL client gets a
        // path there at which these tests put no program, so the machine's own installation is not
        // touched.
        return std::make_shared<const BranchChangeService>(BranchChangeService::Settings{
            KeswaAPI({.baseURL = portalBase.value_or(portal.apiBaseURL())}),
            RemoteSupportPaths::Layout::underRoot(systemRoot.path()), PostgresClient(systemRoot / "no-psql"), nullptr,
            [] { return std::string("Caja 2"); }});
    }

    BranchChangeDialog* open(ImplementationKey key = kAcme, std::optional<URL> portalBase = std::nullopt) {
        auto* dialog = new BranchChangeDialog(host.get(), std::move(key), serviceFor(portalBase));
        QObject::connect(dialog, &BranchChangeDialog::finishedWith, [this](bool done) {
            // Recorded first, because the dismissal leads to the dialog's end.
            finishes.push_back(done);
            if (current) current->dismiss();
        });
        current = dialog;
        present(dialog);
        // Its configuration is read on a worker.
        test::settle();
        return dialog;
    }

    // Without a description the prefilled text stays as it is; an empty string would clear it
    // instead.
    void fillRequest(const QString& requester, std::optional<QString> description = std::nullopt) {
        current->requesterField()->setText(requester);
        if (description) current->descriptionField()->setText(*description);
    }
    // An accepted code closes the dialog while the loop runs, so a null `current` also ends the
    // wait. When the dialog is already busy, the click sends nothing more and the call only waits.
    void press() {
        current->primaryButton()->click();
        ASSERT_TRUE(test::runUntil([this] { return !current || !current->isBusy(); }));
    }
    /// Sends a request that the portal accepts: the code step.
    void reachCodeStep() {
        // The prefilled "A la sucursal " is not blank, so a name alone is enough for a request.
        fillRequest(QStringLiteral("Ana Pérez"));
        press();
        ASSERT_TRUE(current->isCodeStep());
    }

    test::PortalStandIn portal;
    test::TemporaryDirectory systemRoot;
    // Turns null when the dialog is destroyed, which the waits above rely on.
    QPointer<BranchChangeDialog> current;
    std::vector<bool> finishes;
};

TEST_F(BranchChangeDialogTest, TheDescriptionStartsFromTheConfiguredBranch) {
    struct Case {
        const char* name;
        ImplementationKey key;
        std::optional<Entries> config;
        QString prefilled;
    };
    // Only the first case has both a usable branch number and a usable name. In the last one the
    // branch is fine, but the dash in "acme-norte" rules the name out, and the text falls back to
    // the form without an origin.
    const Case cases[] = {
        {"a valid branch", kAcme, Entries{{"branch", "3"}}, "De la sucursal 3 a la sucursal "},
        {"no configuration", kAcme, std::nullopt, "A la sucursal "},
        {"a branch that is no number", kAcme, Entries{{"branch", "tres"}}, "A la sucursal "},
        {"branch 0", kAcme, Entries{{"branch", "0"}}, "A la sucursal "},
        {"a database name that is no safe identifier", {"acme-norte", "Acme Norte", "PROD"},
         Entries{{"branch", "3"}}, "A la sucursal "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the configuration is written: the second case expects none, although the
        // first stored branch 3 under the same name.
        test::resetProcessState();
        if (c.config) storeConfig(c.key.name, *c.config);
        open(c.key);
        EXPECT_EQ(current->descriptionField()->text(), c.prefilled);
        EXPECT_FALSE(current->isCodeStep());
        EXPECT_EQ(current->primaryButton()->text(), QStringLiteral("Solicitar"));
        EXPECT_TRUE(current->keepDatabaseBox()->isChecked());
        current->dismiss();
        test::processPending();
    }
}

TEST_F(BranchChangeDialogTest, TheConfigurationIsReadAfterTheSheetIsBuiltAndWhatWasTypedMeanwhileStays) {
    storeConfig(kAcme.name, {{"branch", "3"}});
    struct Case {
        const char* name;
        QString typed;
        QString description;
    };
    const Case cases[] = {
        {"nothing typed: the branch comes in", QString(), "De la sucursal 3 a la sucursal "},
        {"typed before the read came back", "traslado", "A la sucursal traslado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because `open` waits for the read to end, and the moment before that is
        // what this test needs.
        auto* dialog = new BranchChangeDialog(host.get(), kAcme, serviceFor());
        QObject::connect(dialog, &BranchChangeDialog::finishedWith, [this](bool done) {
            finishes.push_back(done);
            if (current) current->dismiss();
        });
        current = dialog;
        // No event has run yet, so the worker's answer cannot have come in.
        EXPECT_EQ(dialog->descriptionField()->text(), QStringLiteral("A la sucursal "));
        // The keys go in behind the prefilled text, giving "A la sucursal traslado". The late
        // answer may replace the text only while it is still the untouched default, or it would
        // wipe out what the user typed.
        if (!c.typed.isEmpty()) QTest::keyClicks(dialog->descriptionField(), c.typed);
        present(dialog);
        test::settle();
        EXPECT_EQ(current->descriptionField()->text(), c.description);
        current->dismiss();
        test::processPending();
    }
}

TEST_F(BranchChangeDialogTest, ABlankNameOrDescriptionIsRefusedAndSendsNothing) {
    struct Case {
        const char* name;
        QString requester;
        QString description;
    };
    // Either field alone is enough for a refusal. The no-break space U+00A0 counts as a blank, so
    // the second name is empty once trimmed.
    const Case cases[] = {
        {"no name", "", "A la sucursal 4"},
        {"a name of blanks and tabs", " \t\u00A0", "A la sucursal 4"},
        {"a description of blanks", "Ana", "   "},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillRequest(c.requester, c.description);
        press();
        EXPECT_EQ(current->statusText(), "Ingrese su nombre y describa el cambio de sucursal.");
        EXPECT_TRUE(current->statusLabel()->isVisible());
        EXPECT_FALSE(current->isCodeStep());
    }
    // Checked once after the loop, so it covers all three refusals.
    EXPECT_TRUE(portal.branchChangeRequests().empty());
}

TEST_F(BranchChangeDialogTest, ThePrefilledDescriptionIsSentWithoutItsTrailingBlankAndTheCodeStepFollows) {
    storeConfig(kAcme.name, {{"branch", "3"}});
    open();
    fillRequest(QStringLiteral("  Ana Pérez\t"));
    // Clicked directly, since `press` would run the event loop and the busy state would be over
    // before it could be read.
    current->primaryButton()->click();
    EXPECT_TRUE(current->isBusy());
    EXPECT_EQ(current->statusText(), "Enviando solicitud...");
    // This clicks again while the request is under way and then waits; the single request counted
    // below shows that the second click sent nothing.
    press();
    const auto requests = portal.branchChangeRequests();
    ASSERT_EQ(requests.size(), 1u);
    const nlohmann::json body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("requesterName"), "Ana Pérez");
    // The prefilled text ends in a blank for the user to type after, and that blank is cut off
    // before sending.
    EXPECT_EQ(body.at("description"), "De la sucursal 3 a la sucursal");
    EXPECT_EQ(body.at("companyName"), kAcme.enterpriseName);
    // The fields keep what was typed.
    EXPECT_EQ(current->requesterField()->text(), QStringLiteral("  Ana Pérez\t"));

    EXPECT_TRUE(current->isCodeStep());
    EXPECT_EQ(current->statusText(),
              "Solicitud enviada. Pida el código de 4 dígitos a un encargado; vence en 5 minutos.");
    EXPECT_FALSE(current->requesterField()->isVisible());
    EXPECT_TRUE(current->codeField()->isVisible());
    EXPECT_EQ(current->primaryButton()->text(), QStringLiteral("Confirmar"));
}

TEST_F(BranchChangeDialogTest, AFailedRequestShowsOneTextAndStaysInTheRequestStep) {
    struct Case {
        const char* name;
        bool closedPort;
    };
    const Case cases[] = {{"a 500 answer", false}, {"nothing listening", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.closedPort) portal.queueBranchChangeRequestAnswer({500, R"({"error":"boom"})", "application/json"});
        const std::optional<URL> base =
            c.closedPort ? std::optional<URL>(URL::fromTrusted("http://127.0.0.1:" +
                                                               std::to_string(test::LoopbackServer::closedPort()) +
                                                               "/api/"))
                         : std::nullopt;
        open(kAcme, base);
        fillRequest(QStringLiteral("Ana"));
        press();
        // A server error and a refused connection give the same text, and the dialog stays where
        // the user can press again.
        EXPECT_EQ(current->statusText(), "No se pudo enviar la solicitud. Verifique su conexión e intente de nuevo.");
        EXPECT_FALSE(current->isCodeStep());
        current->dismiss();
        test::processPending();
    }
}

TEST_F(BranchChangeDialogTest, TheCodeIsItsFourASCIIDigitsOrNothingIsSent) {
    struct Case {
        const char* name;
        QString typed;
        std::optional<std::string> sent;
    };
    // The ASCII digits are picked out first and then counted: "12 34" gives 1234 and is sent,
    // while "12345" gives five and is refused, not cut to four. Full-width digits are digits in
    // Unicode but not in ASCII, so none are left.
    const Case cases[] = {
        {"a blank inside", "12 34", "1234"},
        {"a dash inside", "12-34", "1234"},
        {"three digits", "123", std::nullopt},
        {"five digits", "12345", std::nullopt},
        {"letters", "abcd", std::nullopt},
        {"full-width digits", QStringLiteral("１２３４"), std::nullopt},
    };
    open();
    reachCodeStep();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = portal.validations().size();
        current->codeField()->setText(c.typed);
        // In the code step Return confirms, unlike in the request fields, where it does nothing.
        QTest::keyClick(current->codeField(), Qt::Key_Return);
        ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
        const auto validations = portal.validations();
        if (c.sent) {
            ASSERT_EQ(validations.size(), before + 1);
            EXPECT_EQ(nlohmann::json::parse(validations.back().body).at("code"), *c.sent);
            EXPECT_EQ(current->statusText(),
                      "Código incorrecto o vencido. Si venció, cierre este diálogo y haga una nueva solicitud.");
        } else {
            EXPECT_EQ(validations.size(), before);
            EXPECT_EQ(current->statusText(), "Ingrese los 4 dígitos del código.");
        }
        EXPECT_TRUE(current->isCodeStep());
        // The cleaned code is only what is sent; the field still shows "12 34" as typed.
        EXPECT_EQ(current->codeField()->text(), c.typed);
    }
    EXPECT_TRUE(finishes.empty());
}

TEST_F(BranchChangeDialogTest, RefusalsKeepTheCodeStepAndTheTypedCode) {
    struct Case {
        const char* name;
        int status;
        std::string text;
    };
    // A 400 blames the code and a 429 the number of attempts; a 500 says nothing about the code
    // and gets the text about the connection.
    const Case cases[] = {
        {"400", 400, "Código incorrecto o vencido. Si venció, cierre este diálogo y haga una nueva solicitud."},
        {"429", 429, "Demasiados intentos. Espere un minuto e intente de nuevo."},
        {"500", 500, "No se pudo validar el código. Verifique su conexión e intente de nuevo."},
    };
    open();
    reachCodeStep();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.queueValidationAnswer({c.status, "{}", "application/json"});
        current->codeField()->setText(QStringLiteral("4321"));
        press();
        EXPECT_EQ(current->statusText(), c.text);
        EXPECT_TRUE(current->isCodeStep());
        EXPECT_EQ(current->codeField()->text(), QStringLiteral("4321"));
    }
    EXPECT_TRUE(finishes.empty());
}

TEST_F(BranchChangeDialogTest, AnAcceptedCodeClearsTheBranchKeepingTheDatabaseOnlyWhenTheBoxIsChecked) {
    struct Case {
        const char* name;
        bool keep;
        Entries after;
    };
    // Both cases drop "branch" and "postgres.database" and leave the host alone. A checked box
    // also records the old branch, 3, as the one whose database may be reused, and a cleared one
    // leaves no such entry.
    const Case cases[] = {
        {"box checked", true, {{"postgres.host", "127.0.0.1"}, {"launcher.branch.reuse.from", "3"}}},
        {"box cleared by its label", false, {{"postgres.host", "127.0.0.1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case rewrote the configuration, so the second begins from a fresh state and
        // stores its own.
        test::resetProcessState();
        finishes.clear();
        storeConfig(kAcme.name, {{"branch", "3"}, {"postgres.host", "127.0.0.1"}, {"postgres.database", "acme_3"}});
        open();
        if (!c.keep) {
            // A click on the two lines beside the box toggles it.
            QTest::mouseClick(current->keepDatabaseLabel(), Qt::LeftButton);
            ASSERT_FALSE(current->keepDatabaseBox()->isChecked());
        }
        reachCodeStep();
        current->codeField()->setText(QStringLiteral("4321"));
        press();
        // Exactly one entry: an accepted code finishes once, and the handler's dismissal does not
        // add a cancel.
        EXPECT_EQ(finishes, std::vector<bool>{true});
        EXPECT_EQ(ImplementationConfig::entries(kAcme.name), c.after);
        // The rewritten file may be read and written by its owner only.
        EXPECT_EQ(test::fileMode(ImplementationConfig::file(kAcme.name)), 0600);
        test::processPending();
    }
}

TEST_F(BranchChangeDialogTest, AConfigurationThatCannotBeRewrittenShowsTheError) {
    // config.json as a folder: it exists, and it cannot be rewritten.
    fs::create_directories(Paths::implementationConfig(kAcme.name));
    open();
    reachCodeStep();
    current->codeField()->setText(QStringLiteral("4321"));
    press();
    // The portal accepted the code, but the dialog must not report success while the configuration
    // still has the old branch.
    EXPECT_TRUE(finishes.empty());
    const std::string prefix = "El código es válido, pero no se pudo actualizar la configuración: ";
    // Some text has to follow the prefix; only its presence is checked, as the wording depends on
    // the error.
    ASSERT_GT(current->statusText().size(), prefix.size());
    EXPECT_EQ(current->statusText().substr(0, prefix.size()), prefix);
    // The typed code must not turn up in the error shown to the user.
    EXPECT_EQ(current->statusText().find("4321"), std::string::npos);
}

TEST_F(BranchChangeDialogTest, WhileTheValidationRunsNothingCancelsOrSendsAgain) {
    portal.server().handle("POST", "/api/branch-change/requests/BR-1/validate",
                           [this](const httplib::Request&, httplib::Response& response) {
                               portal.server().pause(400ms);
                               response.status = 400;
                               response.set_content("{}", "application/json");
                           });
    open();
    reachCodeStep();
    current->codeField()->setText(QStringLiteral("4321"));
    current->primaryButton()->click();
    ASSERT_TRUE(current->isBusy());
    EXPECT_EQ(current->statusText(), "Validando código...");
    EXPECT_FALSE(current->column()->isEnabled());
    EXPECT_FALSE(current->cancelButton()->isEnabled());
    EXPECT_TRUE(current->spinner()->isVisible());

    QTest::keyClick(current, Qt::Key_Escape);
    current->close();
    current->cancelButton()->click();
    current->primaryButton()->click();
    // Calls the method itself, past the disabled widgets, so the busy check has to sit in
    // `confirm` and not only in the button's state.
    current->confirm();
    EXPECT_TRUE(finishes.empty());

    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    // Counted after the answer, so a second request sent by one of the attempts above would show.
    EXPECT_EQ(portal.server().requests("/api/branch-change/requests/BR-1/validate").size(), 1u);
    // The same key that was ignored during the validation cancels now, which shows that the block
    // ends with the request.
    QTest::keyClick(current->codeField(), Qt::Key_Escape);
    EXPECT_EQ(finishes, std::vector<bool>{false});
}

TEST_F(BranchChangeDialogTest, ReturnInTheRequestFieldsDoesNothingAndEscapeWhenIdleCancels) {
    open();
    fillRequest(QStringLiteral("Ana"));
    // The fields are filled well enough for a request, so it is the key that does nothing, not a
    // refusal of blank input.
    QTest::keyClick(current->requesterField(), Qt::Key_Return);
    QTest::keyClick(current->descriptionField(), Qt::Key_Return);
    test::processPending();
    EXPECT_TRUE(portal.branchChangeRequests().empty());
    EXPECT_TRUE(finishes.empty());
    QTest::keyClick(current->requesterField(), Qt::Key_Escape);
    EXPECT_EQ(finishes, std::vector<bool>{false});
    // Looks at every path of the portal: neither opening the dialog nor cancelling it sends
    // anything.
    EXPECT_TRUE(portal.requests().empty());
}

}  // namespace
}  // namespace orvenkast
