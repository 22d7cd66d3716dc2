// The presenter of the main window's dialogs and alerts: which dialog each
// field opens with which inputs, and what each way out does.

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Foundation/UUID.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/AddImplementationDialog.hpp"
#include "Views/Dialogs/BranchChangeDialog.hpp"
#include "Views/Dialogs/DialogPresenter.hpp"
#include "Views/Dialogs/ErrorDetailsDialog.hpp"
#include "Views/Dialogs/MigrationDialog.hpp"
#include "Views/Dialogs/PcApprovalDialog.hpp"
#include "Views/Dialogs/RemoteSupportDialog.hpp"
#include "Views/Dialogs/SheetDialog.hpp"

namespace orvenkast {
namespace {

using Sheet = DialogPresenter::Sheet;

/// A dialog of the tests, of any of the kinds the factories make: it
/// reports only through `finish`, and Escape or a window close through
/// `cancelWith`.
template <class Kind>
class TestSheet : public Kind {
public:
    using Kind::Kind;
    // Set by the factory helpers right after construction. It has to be set before an Escape or a
    // close reaches the dialog, because calling an empty std::function throws.
    std::function<void()> cancelWith;
    bool cancellable = true;

    /// Reports once, as a real dialog does.
    void finish(const std::function<void()>& report) {
        // beginFinish() grants the first report and refuses later ones, and it also refuses once
        // the dialog has been dismissed. The last test of this file checks both.
        if (this->beginFinish()) report();
    }

protected:
    // Cancelling passes through the same guard as an answer, so an Escape that follows an answer
    // does not report a second time.
    void cancel() override { finish(cancelWith); }
    bool canCancel() const override { return cancellable; }
};

/// What a factory was called with, and how to answer. `add`, `answer`,
/// `migrate` and `close` emit the dialog's signal directly, past its
/// finish-once guard, as long as the dialog exists.
struct Recorded {
    Sheet sheet{};
    // Becomes null when Qt deletes the dialog, which is how the tests see that it is really gone
    // and not just hidden.
    QPointer<SheetDialog> dialog;
    // Holds a plain pointer to the dialog, unlike the four emitters below, so it may be called
    // just while the dialog exists.
    std::function<void(const std::function<void()>&)> finish;
    std::vector<std::shared_ptr<Implementation>> installed;
    // Filled for the branch change, migration and PC approval dialogs; the others leave it as
    // constructed.
    ImplementationKey key;
    // The migration case expects systemPostgres, so this different default cannot pass for a mode
    // that the factory was handed.
    DatabaseMode mode = DatabaseMode::managedPostgres;
    bool revoked = false;
    std::string title, message, details;
    // Each factory sets one of these four emitters, the one that matches its dialog's signal. The
    // other three stay empty and throw if called.
    std::function<void(std::shared_ptr<Implementation>)> add;
    std::function<void(bool)> answer;
    std::function<void(std::optional<MigrationRequest>)> migrate;
    std::function<void()> close;
};

// The factories write each call into made and the tests read it back, so a test drives a dialog
// through its record instead of through widgets. The base fixture supplies the model, the window
// and the fake services.
class DialogPresenterTest : public test::ViewTest {
protected:
    /// A new `TestSheet` recorded in `made`.
    template <class Kind>
    TestSheet<Kind>* sheet(Sheet kind, const DialogContext& context) {
        // Checked on each factory call: the presenter has to hand over this fixture's model, and
        // the main window as the parent.
        EXPECT_EQ(context.model, model.get());
        EXPECT_EQ(context.parent, window.get());
        auto* dialog = new TestSheet<Kind>(context.parent);
        dialog->setObjectName(QStringLiteral("testSheet"));
        // The record is added before it is filled, and the callers go on filling it through
        // made.back(). Nothing else may be added to made until the factory returns.
        made.push_back(Recorded{});
        made.back().sheet = kind;
        made.back().dialog = dialog;
        made.back().finish = [dialog](const std::function<void()>& report) { dialog->finish(report); };
        return dialog;
    }

    /// A yes-or-no `TestSheet`, answered through `answer`.
    TestSheet<YesNoSheet>* yesNoSheet(Sheet kind, const DialogContext& context) {
        auto* dialog = sheet<YesNoSheet>(kind, context);
        // The record outlives its dialog, and a test calls answer after the deletion. The guarded
        // pointer turns such a call into nothing.
        const QPointer<YesNoSheet> weak(dialog);
        made.back().answer = [weak](bool yes) {
            if (weak) Q_EMIT weak->finishedWith(yes);
        };
        // A plain pointer is enough here, because the function is a member of the dialog it points
        // to. Cancelling counts as a "no".
        dialog->cancelWith = [dialog] { Q_EMIT dialog->finishedWith(false); };
        return dialog;
    }

    /// Factories that make `TestSheet`s and record every call in `made`.
    DialogFactories recordingFactories() {
        DialogFactories factories;
        factories.addImplementation = [this](const DialogContext& context, auto installed) {
            // Has to come first: sheet() adds the record that the made.back() lines below fill.
            auto* dialog = sheet<AddImplementationSheet>(Sheet::addImplementation, context);
            const QPointer<AddImplementationSheet> weak(dialog);
            made.back().installed = installed;
            made.back().add = [weak](std::shared_ptr<Implementation> found) {
                if (weak) Q_EMIT weak->finishedWith(found);
            };
            // Cancelling reports a null implementation, the same as a dialog that finished with
            // nothing found.
            dialog->cancelWith = [dialog] { Q_EMIT dialog->finishedWith(nullptr); };
            return dialog;
        };
        factories.remoteSupport = [this](const DialogContext& context) {
            return yesNoSheet(Sheet::remoteSupport, context);
        };
        factories.branchChange = [this](const DialogContext& context, ImplementationKey key) {
            auto* dialog = yesNoSheet(Sheet::branchChange, context);
            made.back().key = key;
            return dialog;
        };
        factories.migration = [this](const DialogContext& context, ImplementationKey key, DatabaseMode mode) {
            auto* dialog = sheet<MigrationRequestSheet>(Sheet::migration, context);
            const QPointer<MigrationRequestSheet> weak(dialog);
            made.back().key = key;
            made.back().mode = mode;
            made.back().migrate = [weak](std::optional<MigrationRequest> request) {
                if (weak) Q_EMIT weak->finishedWith(request);
            };
            // Cancelling reports an empty request, which has to leave the migration service
            // uncalled.
            dialog->cancelWith = [dialog] { Q_EMIT dialog->finishedWith(std::nullopt); };
            return dialog;
        };
        factories.pcApproval = [this](const DialogContext& context, ImplementationKey key, bool revoked) {
            auto* dialog = yesNoSheet(Sheet::pcApproval, context);
            made.back().key = key;
            made.back().revoked = revoked;
            return dialog;
        };
        factories.errorDetails = [this](const DialogContext& context, std::string title, std::string message,
                                        std::string details) {
            auto* dialog = sheet<ClosingSheet>(Sheet::errorDetails, context);
            const QPointer<ClosingSheet> weak(dialog);
            made.back().title = title;
            made.back().message = message;
            made.back().details = details;
            made.back().close = [weak] {
                if (weak) Q_EMIT weak->closed();
            };
            // This dialog asks nothing, so cancelling emits the same signal as its close button.
            dialog->cancelWith = [dialog] { Q_EMIT dialog->closed(); };
            return dialog;
        };
        return factories;
    }

    // The factories go into the settings before the window is built, so the presenter uses them
    // from its first dialog on.
    MainView& showRecording() {
        MainView::Settings settings = testSettings();
        settings.dialogs = recordingFactories();
        return showWindow(std::move(settings));
    }

    DialogPresenter& presenter() { return view->presenter(); }

    /// The last dialog made, which must be the active modal widget.
    Recorded& open() {
        // The record comes from made, so at least one dialog must have been opened. The reference
        // stays valid until the next dialog is recorded, as the vector may then move its contents.
        EXPECT_FALSE(made.empty());
        Recorded& last = made.back();
        EXPECT_EQ(QApplication::activeModalWidget(), last.dialog.data());
        EXPECT_EQ(presenter().currentDialog(), last.dialog.data());
        return last;
    }

    // Alerts are message boxes that no factory makes, so they leave no trace in made and are found
    // through the presenter. The result is null when something other than a message box is open,
    // hence the ASSERT_NE in the callers.
    QMessageBox* openAlert() {
        auto* box = qobject_cast<QMessageBox*>(presenter().currentDialog());
        EXPECT_NE(box, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        return box;
    }

    std::size_t manualSaves() const {
        std::size_t count = 0;
        // rfind with position 0 tests for a prefix: "manual ACME" adds 1, and a call that has
        // "manual " further along adds 0.
        for (const auto& call : migration->calls()) count += call.rfind("manual ", 0) == 0;
        return count;
    }
    // Relies on the fake's call list growing and never shrinking, since an unsigned difference
    // would wrap below zero.
    std::size_t newManualSaves() const { return manualSaves() - savesAtStart; }
    // Skips the launches that were there at the start of the round: with two at the start and
    // three now, it returns the third.
    std::vector<std::string> newLaunches() const {
        const auto all = launched();
        return {all.begin() + std::ptrdiff_t(launchesAtStart), all.end()};
    }

    // Not emptied during a test, so the table test compares its size with the size before each
    // round.
    std::vector<Recorded> made;
    // Both starting counts stay 0 in tests that do not set them, and the helpers above then count
    // from the start of the test.
    std::size_t savesAtStart = 0;
    std::size_t launchesAtStart = 0;
    // The three implementations have different database modes, and delta is left out of the lists
    // that the tests load.
    std::shared_ptr<Implementation> acme = test::makeImplementation("ACME", "PROD", DatabaseMode::systemPostgres);
    std::shared_ptr<Implementation> beta = test::makeImplementation("BETA", "DEV", DatabaseMode::managedPostgres);
    std::shared_ptr<Implementation> delta = test::makeImplementation("DELTA", "PROD", DatabaseMode::noDatabase);
};

// A request to use an external database. The view model answers it by saving the connection, which
// the fake records as a call that starts with "manual ".
MigrationRequest manualRequest() {
    return MigrationRequest::Manual{ManualPostgresConnection{"db.local", 5433, "erp", "erp", "secreto", 2}};
}

// Compares pointers, so another object with the same key would not count as listed.
bool listed(const LauncherViewModel& model, const std::shared_ptr<Implementation>& implementation) {
    for (const auto& item : model.implementations()) {
        if (item == implementation) return true;
    }
    return false;
}

// One table drives the whole test: each field of the view model has its ways out, and the loop at
// the end plays each pair as a round of its own, starting from the same state.
TEST_F(DialogPresenterTest, EachFieldOpensItsDialogAndEachWayOutClearsItAndCallsTheViewModelOnce) {
    showRecording();
    // Not one of the two implementations loaded in each round, so finding it in the list proves
    // that the add has run.
    const auto found = test::makeImplementation("GAMMA", "PROD", DatabaseMode::managedPostgres, false);

    struct WayOut {
        const char* name;
        std::function<void(Recorded&)> leave;
        /// Right after the way out, before the event loop turns again.
        std::function<void()> atOnce;
        /// Once the event loop has run.
        std::function<void()> afterwards;
    };
    // set and isSet work on the same field of the view model. The loop uses set to open the dialog
    // and isSet to check that leaving it cleared the field.
    struct Case {
        const char* name;
        Sheet sheet;
        std::function<void()> set;
        std::function<bool()> isSet;
        std::function<void(const Recorded&)> inputs;
        std::vector<WayOut> ways;
    };
    // Sent to the dialog itself, so it takes the real route: SheetDialog calls cancel(), which
    // reports through cancelWith.
    const auto escape = [](Recorded& r) { QTest::keyClick(r.dialog, Qt::Key_Escape); };
    const auto windowClose = [](Recorded& r) { r.dialog->close(); };
    const auto nothing = [] {};
    // The returned check keeps its own copy of the text, because it runs long after this call has
    // ended.
    const auto statusIs = [this](std::string text) { return [this, text] { EXPECT_EQ(model->statusText(), text); }; };
    // The loop writes "antes" before each round, so finding it again proves that the way out set
    // no status.
    const auto unchangedStatus = statusIs("antes");

    const Case cases[] = {
        {"add implementation", Sheet::addImplementation, [this] { model->setShowAddImplementation(true); },
         [this] { return model->showAddImplementation(); },
         [this](const Recorded& r) { EXPECT_EQ(r.installed, model->implementations()); },
         {
             {"an implementation found",
              [found](Recorded& r) { r.finish([&] { r.add(found); }); },
              [this, found] { EXPECT_FALSE(listed(*model, found)) << "add runs on a later turn"; },
              [this, found] {
                  // Adding goes on in the background after the dialog has gone, so the check waits
                  // for the implementation to become ready before it counts anything.
                  EXPECT_TRUE(test::runUntil([&] { return found->isReady(); }));
                  // Counting, rather than just looking, also catches an implementation that was
                  // added twice.
                  EXPECT_EQ(std::count(model->implementations().begin(), model->implementations().end(), found), 1);
                  EXPECT_EQ(java->ensureCalls, 1);
              }},
             {"nothing", [](Recorded& r) { r.finish([&] { r.add(nullptr); }); }, nothing,
              [this] {
                  // The two are acme and beta, loaded at the start of the round.
                  EXPECT_EQ(model->implementations().size(), 2u);
                  EXPECT_EQ(java->ensureCalls, 0);
              }},
             {"Escape", escape, nothing, [this] { EXPECT_EQ(model->implementations().size(), 2u); }},
         }},
        {"remote support", Sheet::remoteSupport, [this] { model->setShowRemoteSupport(true); },
         [this] { return model->showRemoteSupport(); }, [](const Recorded&) {},
         {
             {"enrolled",
              [this](Recorded& r) {
                  // Changed after the dialog has opened, so the view model can report it as
                  // configured only by asking the service again when the dialog finishes.
                  rustDesk->configured = true;
                  r.finish([&] { r.answer(true); });
              },
              nothing,
              [this] {
                  EXPECT_EQ(model->statusText(), "Gestión remota instalada y vinculada correctamente.");
                  // The loop sets the counter to 0, so 1 means a single new read caused by this
                  // dialog.
                  EXPECT_EQ(rustDesk->configuredReads, 1);
                  EXPECT_TRUE(model->isRemoteSupportConfigured());
              }},
             {"not enrolled", [](Recorded& r) { r.finish([&] { r.answer(false); }); }, nothing,
              [this, unchangedStatus] {
                  unchangedStatus();
                  // A "no" is followed by a read as well, since the state may have changed while
                  // the dialog was open; only the status text stays as it was.
                  EXPECT_EQ(rustDesk->configuredReads, 1);
                  EXPECT_FALSE(model->isRemoteSupportConfigured());
              }},
             {"Escape", escape, nothing, [this] { EXPECT_EQ(rustDesk->configuredReads, 1); }},
         }},
        {"branch change", Sheet::branchChange, [this] { model->setBranchChangeTarget(beta); },
         [this] { return model->branchChangeTarget() != nullptr; },
         [this](const Recorded& r) { EXPECT_EQ(r.key, beta->key()); },
         {
             {"authorized", [](Recorded& r) { r.finish([&] { r.answer(true); }); }, nothing,
              statusIs("Cambio autorizado. Inicie la implementación para elegir la nueva sucursal.")},
             {"not authorized", [](Recorded& r) { r.finish([&] { r.answer(false); }); }, nothing,
              unchangedStatus},
             {"window close", windowClose, nothing, unchangedStatus},
         }},
        {"migration", Sheet::migration, [this] { model->setMigrationTarget(acme); },
         [this] { return model->migrationTarget() != nullptr; },
         [this](const Recorded& r) {
             // acme and beta differ in both key and mode, so a mixed-up target would fail here.
             EXPECT_EQ(r.key, acme->key());
             EXPECT_EQ(r.mode, DatabaseMode::systemPostgres);
         },
         {
             {"a request", [](Recorded& r) { r.finish([&] { r.migrate(manualRequest()); }); },
              [this] { EXPECT_EQ(newManualSaves(), 0u) << "the migration runs on a later turn"; },
              [this] {
                  // The save runs on a worker thread, so its call is waited for instead of being
                  // expected at once.
                  EXPECT_TRUE(test::runUntil([&] { return newManualSaves() == 1; }));
                  // The save ends on its worker before its answer reaches
                  // the main thread: wait for the status it brings.
                  const std::string saved = "Conexión guardada. Inicie la implementación para usar esta base externa.";
                  EXPECT_TRUE(test::runUntil([&] { return model->statusText() == saved; }));
                  EXPECT_EQ(newManualSaves(), 1u);
                  // The field was cleared before the migration started, yet the request still
                  // reaches ACME: the target has to be kept apart from the field.
                  EXPECT_EQ(migration->calls().back(), "manual ACME");
                  EXPECT_EQ(model->statusText(),
                            "Conexión guardada. Inicie la implementación para usar esta base externa.");
              }},
             {"nothing", [](Recorded& r) { r.finish([&] { r.migrate(std::nullopt); }); }, nothing,
              [this, unchangedStatus] {
                  // Closing without a request must not touch the migration service.
                  EXPECT_EQ(newManualSaves(), 0u);
                  unchangedStatus();
              }},
         }},
        {"PC approval", Sheet::pcApproval,
         [this] { model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), delta, true}); },
         [this] { return model->pcApproval().has_value(); },
         [this](const Recorded& r) {
             // delta is not in the loaded list, so the key has to come from the approval itself
             // and not from a lookup.
             EXPECT_EQ(r.key, delta->key());
             EXPECT_TRUE(r.revoked);
         },
         {
             {"approved", [](Recorded& r) { r.finish([&] { r.answer(true); }); },
              statusIs("PC aprobada. Continuando..."),
              [this] {
                  // The view model starts the implementation again.
                  EXPECT_TRUE(test::runUntil([&] { return newLaunches().size() == 1; }));
                  // Compares the whole list, so a launch of another implementation in this round
                  // would fail too.
                  EXPECT_EQ(newLaunches(), std::vector<std::string>{"DELTA"});
              }},
             {"refused", [](Recorded& r) { r.finish([&] { r.answer(false); }); },
              statusIs("El acceso de esta PC fue revocado."), nothing},
         }},
        {"error details", Sheet::errorDetails,
         [this] {
             model->setErrorDetails(LauncherViewModel::ErrorDetails{makeUUID(), "No se completó la migración",
                                                                    "Etapa: x", "registro"});
         },
         [this] { return model->errorDetails().has_value(); },
         [](const Recorded& r) {
             // Three different texts, so swapped arguments cannot go unnoticed.
             EXPECT_EQ(r.title, "No se completó la migración");
             EXPECT_EQ(r.message, "Etapa: x");
             EXPECT_EQ(r.details, "registro");
         },
         {
             {"closed", [](Recorded& r) { r.finish([&] { r.close(); }); }, nothing, unchangedStatus},
             {"window close", windowClose, nothing, unchangedStatus},
         }},
    };

    for (const Case& c : cases) {
        for (const WayOut& way : c.ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            // Replaces what earlier rounds left behind, such as the GAMMA added by the first one.
            list({acme, beta});
            // The migration case expects this mode, so it is set again whatever an earlier round
            // did to it.
            acme->setDatabaseMode(DatabaseMode::systemPostgres);
            model->setStatusText("antes");
            java->ensureCalls = 0;
            rustDesk->configuredReads = 0;
            rustDesk->configured = false;
            model->setRemoteSupportConfigured(false);
            // made keeps the dialogs of earlier rounds, so this round's dialog is the one at this
            // index.
            const std::size_t before = made.size();
            savesAtStart = manualSaves();
            launchesAtStart = launched().size();

            // The presenter opens the dialog inside the setter, so the record must exist as soon
            // as this returns, before the event loop turns.
            c.set();
            ASSERT_EQ(made.size(), before + 1);
            Recorded& recorded = open();
            EXPECT_EQ(recorded.sheet, c.sheet);
            EXPECT_EQ(presenter().currentSheet(), c.sheet);
            EXPECT_TRUE(recorded.dialog->isVisible());
            EXPECT_EQ(recorded.dialog->windowModality(), Qt::WindowModal);
            c.inputs(recorded);

            way.leave(recorded);
            // The field has to be clear before the event loop runs again; otherwise the presenter
            // would still see a dialog to show.
            EXPECT_FALSE(c.isSet());
            way.atOnce();
            // Runs the delayed deletion of the dialog and the work that was queued for a later
            // turn. This is why atOnce is checked before it and afterwards after it.
            test::processPending();
            EXPECT_TRUE(recorded.dialog.isNull()) << "the dialog is deleted";
            EXPECT_EQ(presenter().currentDialog(), nullptr);
            way.afterwards();
            // Some ways out start background work, such as a launch. Waiting for it keeps its late
            // results out of the next round.
            test::runUntil([&] { return !model->isBusy(); });
            test::processPending();
            EXPECT_EQ(made.size(), before + 1) << "no other dialog opened";
        }
    }
}

// The counterpart of the refused case in the table above, where revoked is true and the text says
// that access was withdrawn.
TEST_F(DialogPresenterTest, TheRefusedApprovalThatWasNotRevokedSaysThePcWaits) {
    showRecording();
    model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), beta, false});
    Recorded& recorded = open();
    EXPECT_FALSE(recorded.revoked);
    recorded.finish([&] { recorded.answer(false); });
    // Read without turning the event loop, so the status has to be set while the answer is being
    // handled.
    EXPECT_EQ(model->statusText(), "Esta PC espera la aprobación de Velutra.");
    EXPECT_FALSE(model->pcApproval().has_value());
}

TEST_F(DialogPresenterTest, TheUpdateAlertIsClearedByEveryWayOutAndOnlyRestartRelaunches) {
    showRecording();
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> leave;
        bool relaunches;
    };
    const Case cases[] = {
        {"Reiniciar ahora", [](QMessageBox& box) { box.findChild<QPushButton*>("restartNow")->click(); }, true},
        {"Más tarde", [](QMessageBox& box) { box.findChild<QPushButton*>("later")->click(); }, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"window close", [](QMessageBox& box) { box.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round counts its own relaunches, so the expected number is 1 or 0 whatever came
        // before.
        updater->relaunches.clear();
        model->setUpdatedVersion("2.4.0");
        QMessageBox* box = openAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Actualización instalada");
        EXPECT_EQ(box->text(), "Actualización instalada");
        EXPECT_EQ(box->informativeText(), "Se instaló la versión 2.4.0. Reinicie Orvenkast para usarla.");
        // Qt uses a message box's escape button for Escape and for closing the window, so both
        // mean "later" and neither restarts.
        EXPECT_EQ(box->escapeButton(), box->findChild<QPushButton*>("later"));
        test::saveScreenshot(*box, "Alert-update");
        // The box is deleted once the event loop runs, so after leaving it just this guarded
        // pointer may be looked at.
        QPointer<QMessageBox> watched(box);
        c.leave(*box);
        // Cleared whichever way the alert is left; a field still set would bring the alert back.
        EXPECT_FALSE(model->updatedVersion().has_value());
        test::processPending();
        EXPECT_TRUE(watched.isNull());
        ASSERT_EQ(updater->relaunches.size(), c.relaunches ? 1u : 0u);
        if (c.relaunches) {
            EXPECT_EQ(updater->relaunches[0], "/Applications/Orvenkast ERP.app");
        }
    }
}

TEST_F(DialogPresenterTest, TheRemovalAlertRemovesOnlyOnQuitarAndClearsItsFieldEitherWay) {
    showRecording();
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> leave;
        bool removes;
    };
    const Case cases[] = {
        {"Quitar", [](QMessageBox& box) { box.findChild<QPushButton*>("remove")->click(); }, true},
        {"Return (Quitar is the default)", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"Cancelar", [](QMessageBox& box) { box.findChild<QPushButton*>("cancel")->click(); }, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument selects beta, at index 1. Removing acme moves beta to index 0, so
        // the selection check below passes only if the selection follows the id and not the
        // position.
        list({acme, beta}, 1);
        model->setRemovalTarget(acme);
        QMessageBox* box = openAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quitar implementación");
        EXPECT_EQ(box->informativeText(),
                  "¿Desea quitar ACME S.A. de C.V. de este equipo? Los datos locales se conservan.");
        // Return takes the default button, which is why the table expects Return to remove.
        EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("remove"));
        test::saveScreenshot(*box, "Alert-removal");
        c.leave(*box);
        test::processPending();
        EXPECT_EQ(model->removalTarget(), nullptr);
        // acme is still listed exactly when the round was not meant to remove it.
        EXPECT_EQ(listed(*model, acme), !c.removes);
        EXPECT_TRUE(listed(*model, beta));
        EXPECT_EQ(model->selection(), beta->id()) << "the selection stays";
        EXPECT_EQ(presenter().currentDialog(), nullptr);
    }
}

TEST_F(DialogPresenterTest, OneDialogAtATimeAndTheWaitingOneOpensWhenTheFirstCloses) {
    showRecording();
    list({acme, beta});
    model->setShowAddImplementation(true);
    model->setBranchChangeTarget(beta);
    model->setRemovalTarget(acme);
    // All three fields are set, but just the first has become a dialog; the other two wait in the
    // model.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(presenter().currentSheet(), Sheet::addImplementation);

    made[0].finish([&] { made[0].add(nullptr); });
    // The next dialog opens while the first one's answer is being handled, with no turn of the
    // event loop between them.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(presenter().currentSheet(), Sheet::branchChange);
    // Lets the first dialog be deleted, so that the second is the one left as the active modal
    // widget.
    test::processPending();
    EXPECT_EQ(QApplication::activeModalWidget(), made[1].dialog.data());

    // A field that is cleared while it waits is not presented.
    model->setRemovalTarget(nullptr);
    made[1].finish([&] { made[1].answer(false); });
    test::processPending();
    EXPECT_EQ(made.size(), 2u);
    // The size of made cannot show a removal alert, because alerts are not recorded there. This
    // check can.
    EXPECT_EQ(presenter().currentDialog(), nullptr);
}

TEST_F(DialogPresenterTest, ANewIdentityClosesTheDialogAndOpensANewOne) {
    showRecording();
    model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), beta, false});
    ASSERT_EQ(made.size(), 1u);
    QPointer<SheetDialog> first = made[0].dialog;
    // Copied out of the record, because recording the second dialog may move the contents of made.
    const auto firstAnswer = made[0].answer;

    // The new approval has an id of its own. The presenter has to replace the open dialog instead
    // of keeping one that shows BETA's inputs.
    model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), acme, true});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].key, acme->key());
    EXPECT_TRUE(made[1].revoked);
    // Dismissed but not yet deleted, the first dialog still reports: nothing changes.
    ASSERT_FALSE(first.isNull());
    model->setStatusText("antes");
    // answer emits the signal past the dialog's own guard, so it is the presenter that has to
    // ignore a dialog it has dismissed.
    firstAnswer(true);
    EXPECT_TRUE(model->pcApproval().has_value());
    EXPECT_EQ(model->statusText(), "antes");
    test::processPending();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), made[1].dialog.data());

    // The first dialog's handler, should it still be called, changes nothing.
    model->setStatusText("antes");
    // The dialog has been deleted by now, so the guarded pointer inside the handler is null and no
    // signal is sent.
    firstAnswer(true);
    EXPECT_TRUE(model->pcApproval().has_value());
    EXPECT_EQ(model->statusText(), "antes");
}

TEST_F(DialogPresenterTest, AFieldClearedElsewhereClosesItsDialogWithoutAnAnswer) {
    showRecording();
    model->setMigrationTarget(acme);
    // Takes a copy of the guarded pointer, which turns null by itself when the dialog is deleted.
    QPointer<SheetDialog> dialog = open().dialog;
    model->setMigrationTarget(nullptr);
    EXPECT_TRUE(dialog->isDismissed());
    // Dismissal also counts as finishing, so a report that comes later is refused by
    // beginFinish().
    EXPECT_TRUE(dialog->hasFinished());
    test::processPending();
    EXPECT_TRUE(dialog.isNull());
    // The starting count is still 0 in this test, so this covers each save since the test began.
    EXPECT_EQ(newManualSaves(), 0u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DialogPresenterTest, AFieldSetBeforeTheWindowShowsOpensItsDialogOnceItIsShown) {
    // No window exists yet, so the presenter cannot react to this change. It has to read the
    // fields when the window is shown.
    model->setUpdatedVersion("2.4.0");
    showRecording();
    EXPECT_EQ(presenter().currentSheet(), Sheet::updateAlert);
}

TEST_F(DialogPresenterTest, TheLaunchersOwnDialogsOpenForEachField) {
    showWindow();
    list({acme, beta});
    /// Whether the dialog shows a label with exactly this text.
    const auto shows = [](QWidget* dialog, const QString& text) {
        // findChildren searches the whole tree below the dialog, so labels inside nested
        // containers are found too.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
        return false;
    };
    struct Case {
        const char* name;
        std::function<void()> set;
        QString kind;
        QString shownText;
        // qobject_cast gives null for another class, so a dialog of the wrong type makes these
        // checks false instead of crashing.
        std::function<bool(QWidget*)> inputsArrived;
        QString wayOut;
        std::function<bool()> isSet;
    };
    const Case cases[] = {
        {"add", [this] { model->setShowAddImplementation(true); }, "addImplementationDialog", "Instalar sistema",
         [](QWidget* dialog) {
             auto* add = qobject_cast<AddImplementationDialog*>(dialog);
             // Checks the number and the order: BETA was loaded second, so it must be at index 1.
             return add && add->model().installed().size() == 2 && add->model().installed()[1]->iname() == "BETA";
         },
         "cancelButton", [this] { return model->showAddImplementation(); }},
        {"remote support", [this] { model->setShowRemoteSupport(true); }, "remoteSupportDialog", "Gestión remota",
         [](QWidget* dialog) { return qobject_cast<RemoteSupportDialog*>(dialog) != nullptr; }, "cancelButton",
         [this] { return model->showRemoteSupport(); }},
        {"branch change", [this] { model->setBranchChangeTarget(beta); }, "branchChangeDialog", "BETA S.A. de C.V.",
         [](QWidget* dialog) { return qobject_cast<BranchChangeDialog*>(dialog) != nullptr; }, "cancelButton",
         [this] { return model->branchChangeTarget() != nullptr; }},
        {"migration", [this] { model->setMigrationTarget(acme); }, "migrationDialog", "ACME",
         [](QWidget* dialog) {
             auto* migration = qobject_cast<MigrationDialog*>(dialog);
             // ACME has no database: the migration mode.
             return migration && !migration->isManual() && migration->canMigrate();
         },
         "cancelButton", [this] { return model->migrationTarget() != nullptr; }},
        {"PC approval", [this] { model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), acme, true}); },
         "pcApprovalDialog", "ACME S.A. de C.V.",
         [](QWidget* dialog) {
             auto* approval = qobject_cast<PcApprovalDialog*>(dialog);
             return approval && approval->isRevoked();
         },
         "cancelButton", [this] { return model->pcApproval().has_value(); }},
        {"error details",
         [this] { model->setErrorDetails(LauncherViewModel::ErrorDetails{makeUUID(), "Título", "Mensaje", "Detalle"}); },
         "errorDetailsDialog", "Mensaje",
         [](QWidget* dialog) {
             auto* details = qobject_cast<ErrorDetailsDialog*>(dialog);
             return details && details->detailsBox()->toPlainText() == QStringLiteral("Detalle");
         },
         "closeDetailsButton", [this] { return model->errorDetails().has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // These dialogs are not recorded in made, so the test asks Qt for the active modal widget
        // instead of calling open().
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), c.kind);
        EXPECT_TRUE(shows(dialog, c.shownText));
        EXPECT_TRUE(c.inputsArrived(dialog));
        auto* button = dialog->findChild<QPushButton*>(c.wayOut);
        ASSERT_NE(button, nullptr);
        // With autoDefault on, Return could press this button while the user is typing in a field.
        EXPECT_FALSE(button->autoDefault());
        button->click();
        EXPECT_FALSE(c.isSet());
        test::processPending();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(DialogPresenterTest, TheLaunchersOwnDialogsCallTheServicesTheyWereHandedNotTheViewModels) {
    // A credential service of the dialogs' own, apart from the view model's.
    const auto handed = std::make_shared<test::FakePcCredentials>();
    // A pending answer leaves the approval undecided, so the dialog stays open after the retry and
    // can then be cancelled.
    handed->queuePoll(PcCredentialService::Status::pending());
    MainView::Settings settings = testSettings();
    DialogServices services;
    // Only this service is replaced, as it is the one the test follows.
    services.pcCredentials = handed;
    settings.dialogs = DialogFactories::builtIn(services);
    showWindow(std::move(settings));
    list({acme});
    model->setPcApproval(LauncherViewModel::PcApproval{makeUUID(), acme, false});
    auto* approval = qobject_cast<PcApprovalDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(approval, nullptr);
    approval->retryButton()->click();
    // The poll does not have to happen within the click, so the test waits for it to be recorded.
    ASSERT_TRUE(test::runUntil([&] { return handed->pollCalls().size() == 1; }));
    EXPECT_EQ(handed->pollCalls().at(0).key, acme->key());
    // The view model's own fake must stay unused; a call here would mean that the dialog took its
    // service from the view model.
    EXPECT_TRUE(pcCredentials->pollCalls().empty());
    // Waits for the poll's answer to arrive, so that Cancel is clicked on an idle dialog.
    ASSERT_TRUE(test::runUntil([&] { return !approval->isBusy(); }));
    approval->cancelButton()->click();
    test::processPending();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

/// A dialog with a text field and two buttons, as the real ones are built.
class FormSheet : public SheetDialog {
public:
    explicit FormSheet(QWidget* parent) : SheetDialog(parent) {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        // Nothing in this constructor touches autoDefault. The checks below therefore see what
        // SheetDialog itself does to its buttons.
        cancelButton = new QPushButton(QStringLiteral("Cancelar"), this);
        searchButton = new QPushButton(QStringLiteral("Buscar"), this);
        layout->addWidget(field);
        layout->addWidget(cancelButton);
        layout->addWidget(searchButton);
        // Both buttons share one counter, so a click on either of them is noticed.
        connect(cancelButton, &QPushButton::clicked, this, [this] { ++buttonClicks; });
        connect(searchButton, &QPushButton::clicked, this, [this] { ++buttonClicks; });
        connect(field, &QLineEdit::returnPressed, this, [this] { ++returns; });
    }
    QLineEdit* field;
    QPushButton* cancelButton;
    QPushButton* searchButton;
    int buttonClicks = 0;
    int returns = 0;
    int cancels = 0;
    bool cancellable = true;
    bool escape = true;

protected:
    // Counts and does nothing else, so the dialog stays open unless SheetDialog closes it on its
    // own.
    void cancel() override { ++cancels; }
    bool canCancel() const override { return cancellable; }
    bool escapeCancels() const override { return escape; }
};

TEST_F(DialogPresenterTest, ASheetDialogNeverClosesItselfAndRoutesEscapeAndCloseToItsCancel) {
    showWindow();
    auto* dialog = new FormSheet(view);
    // The dialog was given the view, a widget inside the window, but it has to attach to the
    // window itself to be modal for it.
    EXPECT_EQ(dialog->parentWidget(), window.get());
    dialog->present();
    // Focus and key events need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->cancelButton->autoDefault());
    EXPECT_FALSE(dialog->searchButton->autoDefault());

    // Return in the text field is the field's, and clicks no button.
    dialog->field->setFocus();
    QTest::keyClick(dialog->field, Qt::Key_Return);
    EXPECT_EQ(dialog->returns, 1);
    EXPECT_EQ(dialog->buttonClicks, 0);
    EXPECT_TRUE(dialog->isVisible());

    struct Case {
        const char* name;
        bool cancellable;
        bool escapeCancels;
        std::function<void(FormSheet&)> act;
        int cancels;
    };
    // Compare Escape and window close with the same flags, true and false: Escape gives 0 cancels
    // and the close gives 1. escapeCancels concerns the key alone, while canCancel stops both.
    const Case cases[] = {
        {"Escape", true, true, [](FormSheet& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 1},
        {"Escape while it may not cancel", false, true, [](FormSheet& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
        {"Escape when Escape does not cancel", true, false, [](FormSheet& d) { QTest::keyClick(&d, Qt::Key_Escape); },
         0},
        {"window close", true, false, [](FormSheet& d) { d.close(); }, 1},
        {"window close while it may not cancel", false, true, [](FormSheet& d) { d.close(); }, 0},
        {"reject()", true, true, [](FormSheet& d) { d.reject(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one dialog, which works because cancelling leaves it open.
        dialog->cancels = 0;
        dialog->cancellable = c.cancellable;
        dialog->escape = c.escapeCancels;
        c.act(*dialog);
        EXPECT_EQ(dialog->cancels, c.cancels);
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays until it is dismissed";
    }

    QPointer<FormSheet> watched(dialog);
    // Hides the dialog at once but leaves the deletion to the event loop, so code still running
    // inside the dialog can return first.
    dialog->dismiss();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(watched.isNull()) << "deleted later, not at once";
    test::processPending();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(DialogPresenterTest, ReturnClicksOnlyAnExplicitDefaultButton) {
    showWindow();
    auto* dialog = new FormSheet(view);
    // Set before present(), which has to switch off autoDefault without losing a default button
    // that was chosen on purpose.
    dialog->searchButton->setDefault(true);
    dialog->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The focus is on Cancelar, so a Return that followed the focus would click the wrong button.
    dialog->cancelButton->setFocus();
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_EQ(dialog->buttonClicks, 1);
    // With the default button disabled, Return must not fall back to the focused Cancelar. The
    // count staying at 1 also shows that the first click was on Buscar.
    dialog->searchButton->setEnabled(false);
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_EQ(dialog->buttonClicks, 1);
    dialog->dismiss();
}

TEST_F(DialogPresenterTest, AFinishHandlerFiresOnceAndNeverAfterDismissal) {
    showWindow();
    // Never presented: the guard works on the dialog's own state and does not depend on it being
    // visible.
    auto* dialog = new TestSheet<YesNoSheet>(view);
    int reports = 0;
    dialog->finish([&] { ++reports; });
    dialog->finish([&] { ++reports; });
    EXPECT_EQ(reports, 1);

    auto* other = new TestSheet<YesNoSheet>(view);
    // Dismissed before any report, so the finish that follows is refused and the count stays at 1.
    other->dismiss();
    other->finish([&] { ++reports; });
    EXPECT_EQ(reports, 1);
    // The other dialog is already dismissed, so the event loop run below deletes both.
    dialog->dismiss();
    test::processPending();
}

}  // namespace
}  // namespace orvenkast
