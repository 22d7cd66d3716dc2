// The PC approval dialog: its polling with short intervals against a
// scripted credential service, its code road, and one run against the ERP
// stand-in through the real PC credential service.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Foundation/JSON.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/PcApprovalDialog.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Status = PcCredentialService::Status;
using CodeResult = PcCredentialService::CodeResult;

// The two intervals are far apart so that a measured gap tells which one was in force: 60 ms or
// more but under 300 ms means the waiting one.
constexpr auto kWaiting = 60ms;
constexpr auto kRevoked = 300ms;
/// For tests that check by hand: no automatic round comes in between.
const PcApprovalDialog::Intervals kNoRounds{std::chrono::minutes(10), std::chrono::minutes(10)};

// Writes a config.json whose one entry is the branch. Called again in a test, before open(), it
// takes the place of the branch that SetUp() stored.
void setBranch(const std::string& name, const std::string& value) {
    const json::Value content = {{"confs", json::Value::array({{{"key", "branch"}, {"value", value}}})}};
    test::writeFile(ImplementationConfig::file(name), content.dump());
}

// Tests script the answers on `fake`, open the dialog and then run the event loop until something
// has happened. `finishes` collects the outcomes, true for approved and false for cancelled.
class PcApprovalDialogTest : public test::DialogTest {
protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        // Branch 7 is an ordinary branch with the code road open; branch 1 hides it.
        setBranch(key.name, "7");
    }

    void TearDown() override {
        // A test may stop at a failed ASSERT while a poll is held. The order matters: release the
        // poll, dismiss the dialog, give the late answer time to arrive, and only then take down
        // the host.
        fake->releasePolls();
        if (current) current->dismiss();
        test::processFor(50ms);
        test::DialogTest::TearDown();
    }

    // Without a service the scripted one is used, and without intervals the short ones, so
    // automatic rounds run unless a test passes `kNoRounds`.
    PcApprovalDialog* open(bool revoked, std::shared_ptr<PcCredentials> service = nullptr,
                           PcApprovalDialog::Intervals intervals = {kWaiting, kRevoked}) {
        // Taken before the dialog is built, so the measured time can come out a little longer than
        // the dialog's own interval but not shorter. The GE checks on it cannot fail by a rounding
        // of the start.
        opened = std::chrono::steady_clock::now();
        auto* dialog = new PcApprovalDialog(host.get(), key, revoked, service ? service : fake, intervals);
        QObject::connect(dialog, &PcApprovalDialog::finishedWith, [this](bool approved) {
            finishes.push_back(approved);
            if (current) current->dismiss();
        });
        current = dialog;
        return present(dialog);
    }

    std::size_t polls() const { return fake->pollCalls().size(); }
    // Waits for at least `count` polls, because with short intervals another round may slip in
    // before the condition is looked at. The result has to be asserted, as running into the limit
    // is reported just by false.
    bool waitForPolls(std::size_t count, std::chrono::milliseconds limit = 5s) {
        return test::runUntil([&] { return polls() >= count; }, limit);
    }
    // The index counts from 0, and at() throws for a poll that has not happened, so wait for it
    // first.
    std::chrono::milliseconds sinceOpening(std::size_t poll) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(fake->pollCalls().at(poll).at - opened);
    }

    ImplementationKey key{"acme", "ACME SA", "PROD"};
    // Shared with the dialog and its checks, so it stays valid for an answer that comes in after
    // the dialog has gone.
    std::shared_ptr<test::FakePcCredentials> fake = std::make_shared<test::FakePcCredentials>();
    QPointer<PcApprovalDialog> current;
    std::vector<bool> finishes;
    std::chrono::steady_clock::time_point opened;
};

// Opening does not poll by itself, while the fingerprint comes in on its own, without waiting for
// an approval. Two polls show that the rounds repeat.
TEST_F(PcApprovalDialogTest, TheFirstCheckComesOneIntervalAfterTheOpeningAndTheFingerprintArrives) {
    open(false);
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(current->explanationLabel()->text().toStdString(), PcApprovalDialog::waitingExplanation);
    // The wording is fixed at 30 seconds and does not follow the intervals passed in, which are 60
    // ms here.
    EXPECT_EQ(current->statusLabel()->text(),
              QStringLiteral("Se comprueba automáticamente cada 30 segundos; al aprobarse, el inicio continúa solo."));
    ASSERT_TRUE(test::runUntil([this] { return current->fingerprint() == "3f2a 9c01 b7e4 05d8"; }));
    EXPECT_EQ(current->fingerprintLabel()->text(), QStringLiteral("3f2a 9c01 b7e4 05d8"));

    ASSERT_TRUE(waitForPolls(2));
    EXPECT_GE(sinceOpening(0), kWaiting);
    EXPECT_EQ(fake->pollCalls().front().key, key);
    EXPECT_TRUE(finishes.empty());
}

TEST_F(PcApprovalDialogTest, ARevokedPcIsCheckedAfterTheLongIntervalAndAPendingAnswerSwitchesToTheShortOne) {
    open(true);
    EXPECT_EQ(current->explanationLabel()->text().toStdString(), PcApprovalDialog::revokedExplanation);
    EXPECT_EQ(current->statusLabel()->text(), QStringLiteral("Se comprueba automáticamente cada 10 minutos."));
    EXPECT_EQ(current->pollInterval(), kRevoked);

    // Queued after the opening, which is early enough because the first round is 300 ms away.
    fake->queuePoll(Status::pending());
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_GE(sinceOpening(0), kRevoked);
    // Both conditions are needed: the state must have changed and the check must be over before
    // texts and interval are compared.
    ASSERT_TRUE(test::runUntil([this] { return !current->isRevoked() && !current->isBusy(); }));
    EXPECT_EQ(current->explanationLabel()->text().toStdString(), PcApprovalDialog::waitingExplanation);
    EXPECT_EQ(current->pollInterval(), kWaiting);
    // The next round comes after the short interval now.
    ASSERT_TRUE(waitForPolls(3));
    const auto calls = fake->pollCalls();
    // Measured between the second and third poll, which both come after the switch. The first poll
    // still belongs to the long interval.
    EXPECT_GE(calls[2].at - calls[1].at, kWaiting);
    EXPECT_LT(calls[2].at - calls[1].at, kRevoked);
}

TEST_F(PcApprovalDialogTest, AnApprovalFoundByAPollFinishesExactlyOnce) {
    fake->queuePoll(Status::pending());
    fake->queuePoll(Status::approved());
    open(false);
    ASSERT_TRUE(test::runUntil([this] { return !finishes.empty(); }));
    // Four short intervals leave room for further rounds. The count staying at 2 shows that the
    // approval stopped the timer.
    test::processFor(4 * kWaiting);
    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_EQ(polls(), 2u);
}

TEST_F(PcApprovalDialogTest, CancelWhileACheckRunsFinishesAtOnceAndTheLateAnswerIsDropped) {
    // A held poll has been called but gets no answer until releasePolls(), which keeps the dialog
    // busy for as long as the test looks at it.
    fake->hold();
    fake->queuePoll(Status::approved());
    open(false, nullptr, kNoRounds);
    current->retryButton()->click();
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_TRUE(current->isBusy());
    EXPECT_EQ(current->statusText(), "Comprobando...");
    EXPECT_FALSE(current->retryButton()->isEnabled());
    EXPECT_TRUE(current->cancelButton()->isEnabled());

    QTest::keyClick(current->codeField(), Qt::Key_Escape);
    // Checked before any events run, so the cancel does not wait for the check that is still under
    // way.
    EXPECT_EQ(finishes, std::vector<bool>{false});
    test::processPending();
    EXPECT_TRUE(current.isNull());

    // The approval now arrives for a dialog that no longer exists; it must not add a `true` after
    // the `false`.
    fake->releasePolls();
    test::processFor(4 * kWaiting);
    EXPECT_EQ(finishes, std::vector<bool>{false});
    EXPECT_EQ(polls(), 1u);
}

// The steps share one dialog and build on each other. The message in the third step keeps
// `revoked` true just because the second step set it, so their order is part of the test.
TEST_F(PcApprovalDialogTest, AManualCheckShowsItsAnswersAndLeavesTheTimerAloneUnlessTheStateChanged) {
    struct Step {
        const char* name;
        Status answer;
        std::string status;
        bool revoked;
    };
    const Step steps[] = {
        {"still pending", Status::pending(), "Todavía no fue aprobada.", false},
        {"revoked now", Status::revoked(), "El acceso sigue revocado.", true},
        {"a message keeps the state", Status::message("Sin conexión con el servidor."), "Sin conexión con el servidor.",
         true},
        {"pending again", Status::pending(), "Todavía no fue aprobada.", false},
    };
    // 10 and 20 minutes are both too long to fire here, and they differ, so pollInterval() tells
    // which state the dialog is in.
    open(false, nullptr, PcApprovalDialog::Intervals{std::chrono::minutes(10), std::chrono::minutes(20)});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        fake->queuePoll(step.answer);
        current->retryButton()->click();
        ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
        EXPECT_EQ(current->statusText(), step.status);
        EXPECT_EQ(current->statusLabel()->text().toStdString(), step.status);
        EXPECT_EQ(current->isRevoked(), step.revoked);
        EXPECT_EQ(current->pollInterval(), step.revoked ? std::chrono::minutes(20) : std::chrono::minutes(10));
        // A check by hand must leave the automatic rounds running, whatever its answer was.
        EXPECT_TRUE(current->isPolling());
    }
    EXPECT_TRUE(finishes.empty());
}

// Dashes and blanks do not count towards the eight characters, but those inside are sent. "  1234
// 5678  " loses its outer blanks and goes out as "1234 5678". "1234567é" has eight characters too,
// but one is not ASCII.
TEST_F(PcApprovalDialogTest, TheCodeIsSentTrimmedAsTypedOnlyWithEightASCIILettersOrDigits) {
    struct Case {
        const char* name;
        QString typed;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"digits with a dash", "1234-5678", "1234-5678"},
        {"blanks around and inside", "  1234 5678  ", "1234 5678"},
        {"seven digits", "1234-567", std::nullopt},
        {"nine digits", "123456789", std::nullopt},
        {"letters with a dash", "ABCD-EFGH", "ABCD-EFGH"},
        {"an accented letter", QStringLiteral("1234567é"), std::nullopt},
    };
    open(false, nullptr, kNoRounds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of sent codes grows over the cases, so each case compares with the count before
        // it. An incomplete code must leave that count alone: it is refused without asking the
        // service.
        const std::size_t before = fake->enrolledCodes().size();
        current->codeField()->setText(c.typed);
        QTest::keyClick(current->codeField(), Qt::Key_Return);
        ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
        const auto codes = fake->enrolledCodes();
        if (c.sent) {
            ASSERT_EQ(codes.size(), before + 1);
            EXPECT_EQ(codes.back(), *c.sent);
            EXPECT_EQ(current->statusText(), "El código no es válido.");
        } else {
            EXPECT_EQ(codes.size(), before);
            EXPECT_EQ(current->statusText(), "Ingrese el código de instalación completo (formato 0000-0000).");
        }
    }
    EXPECT_TRUE(finishes.empty());

    // The same code that was refused above is now accepted, this time through the button; an
    // accepted code finishes the dialog like an approval.
    fake->queueEnroll(CodeResult::ok());
    current->codeField()->setText(QStringLiteral("1234-5678"));
    current->codeButton()->click();
    ASSERT_TRUE(test::runUntil([this] { return !finishes.empty(); }));
    EXPECT_EQ(finishes, std::vector<bool>{true});
}

TEST_F(PcApprovalDialogTest, UsarCodigoWaitsForMoreThanBlanksAndForTheEndOfACheck) {
    open(false, nullptr, kNoRounds);
    for (const QString& typed : {QString(), QStringLiteral("  \t ")}) {
        current->codeField()->setText(typed);
        EXPECT_FALSE(current->codeButton()->isEnabled());
    }
    // One character is enough for the button. The full format is checked when the code is
    // submitted.
    current->codeField()->setText(QStringLiteral("1"));
    EXPECT_TRUE(current->codeButton()->isEnabled());
    // Held before the click, so the check cannot end before the disabled button has been seen. The
    // field stays open for typing meanwhile.
    fake->hold();
    current->retryButton()->click();
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_FALSE(current->codeButton()->isEnabled());
    EXPECT_TRUE(current->codeField()->isEnabled());
    fake->releasePolls();
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    EXPECT_TRUE(current->codeButton()->isEnabled());
}

// The branch has to be stored before the dialog opens. Without the code road, the approval by
// polling or by the retry button is what is left.
TEST_F(PcApprovalDialogTest, BranchOneHasNoCodeButStillChecks) {
    setBranch(key.name, "1");
    open(false, nullptr, kNoRounds);
    EXPECT_TRUE(current->branchOneLabel()->isVisible());
    EXPECT_FALSE(current->codeBlock()->isVisible());
    EXPECT_FALSE(current->codeButton()->isVisible());
    fake->queuePoll(Status::pending());
    current->retryButton()->click();
    ASSERT_TRUE(waitForPolls(1));
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    EXPECT_EQ(current->statusText(), "Todavía no fue aprobada.");
}

/// The real service against the ERP stand-in.
class PcApprovalWithServerTest : public PcApprovalDialogTest {
protected:
    std::shared_ptr<PcCredentials> realService() {
        auto settings = PcCredentialService::Settings::builtIn();
        settings.baseURL = erp.baseURLFunction();
        return std::make_shared<PcCredentialService>(std::move(settings));
    }

    // The order of these two members matters: `erp` is built from the path of `published`, and
    // being destroyed first, it does not outlive its directory.
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp{published.path()};
};

TEST_F(PcApprovalWithServerTest, APendingPcThatTheMakerApprovesClosesTheDialog) {
    open(false, realService());
    // First a request must have reached the server, then the check must be over. Waiting for the
    // idle state alone could succeed before the first round had begun.
    ASSERT_TRUE(test::runUntil([this] { return erp.credentials().tokenRequestCount() >= 1; }));
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    EXPECT_TRUE(finishes.empty());
    EXPECT_FALSE(current->isRevoked());
    EXPECT_NE(current->fingerprint(), "—");

    // No click follows: the next automatic round has to find the approval and finish the dialog.
    erp.credentials().approveAll();
    ASSERT_TRUE(test::runUntil([this] { return !finishes.empty(); }));
    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_FALSE(erp.credentials().issuedTokens().empty());
}

TEST_F(PcApprovalWithServerTest, WithoutABranchRetryShowsThatTheBranchIsNotConfigured) {
    // Replaces the stored branch 7 by a configuration without entries. A missing branch keeps the
    // code block, unlike branch 1.
    test::writeFile(ImplementationConfig::file(key.name), R"({"confs": []})");
    open(false, realService(), kNoRounds);
    EXPECT_TRUE(current->codeBlock()->isVisible());
    current->retryButton()->click();
    ASSERT_TRUE(test::runUntil([this] { return !current->isBusy(); }));
    EXPECT_EQ(current->statusText(), "La sucursal de este equipo no está configurada.");
    // Zero requests show that the missing branch is noticed before the server is contacted.
    EXPECT_EQ(erp.credentials().requestCount(), 0);
}

}  // namespace
}  // namespace orvenkast
