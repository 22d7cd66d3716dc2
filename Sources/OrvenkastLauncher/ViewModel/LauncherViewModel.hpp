#pragma once
// The one object behind the launcher's window: the list of implementations,
// the selection, the status line, the busy state and the fields that open
// each dialog, with the operations that run on them: the start-up sequence,
// the check of each implementation against its ERP server, the preparation
// of the runtimes and the client's files, the start of an implementation and
// the user's actions.
//
// Main thread only: every field is read and written there and every
// operation is a coroutine (`mainthread::Task`) that suspends only where it
// awaits; the services it awaits run on threads of their own
// (`mainthread::onWorker`, with the view model as context). The views
// observe it through its change signals. No operation throws: every failure
// ends in the status line, a diagnostic line or a dialog's field.
//
// Busy is a hold count: each operation that no start may overlap (the
// start-up's checks, from the check against the ERP servers to the
// remote-support state; a preparation, the shared managed-server task, a
// start, a migration) takes a `BusyHold`; `isBusy` is true while any is
// held, and every take and release copies it into each listed
// implementation's `isStartBlocked`. So however operations overlap, no
// second start gets through while another operation runs.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Config/Environment.hpp"
#include "Models/Implementation.hpp"
#include "Services/Databases/MigrationTypes.hpp"
#include "Services/Registry/ImplementationCheck.hpp"
#include "Services/Registry/ImplementationStore.hpp"
#include "Services/ServiceSet.hpp"
#include "Services/Start/ImplementationStart.hpp"
#include "Services/StatusCallback.hpp"
#include "ViewModel/ImplementationListWriter.hpp"
#include "ViewModel/MainThread.hpp"

namespace orvenkast {

class LogFile;
class LauncherViewModel;

/// One hold of the view model's busy state: taken by `holdBusy()`, given back
/// exactly once (by `release()` or the destructor), or kept for the rest of
/// the process (`keep()`, when the launcher quits after a start). Holds the
/// view model weakly. Move-only; main thread.
class BusyHold {
public:
    BusyHold() = default;
    BusyHold(BusyHold&& other) noexcept;
    BusyHold& operator=(BusyHold&& other) noexcept;
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;
    ~BusyHold();

    /// Gives the hold back; later calls do nothing.
    void release();
    /// Never gives it back: the busy state stays as it is.
    void keep();
    bool isHeld() const { return held_; }

private:
    friend class LauncherViewModel;
    explicit BusyHold(LauncherViewModel* model);

    QPointer<LauncherViewModel> model_;
    bool held_ = false;
};

class LauncherViewModel : public QObject {
    Q_OBJECT

public:
    using ImplementationPtr = std::shared_ptr<Implementation>;
    using List = ImplementationStore::List;

    /// What the error-details dialog shows; `id` is a new UUID for each.
    struct ErrorDetails {
        std::string id;
        std::string title;
        std::string message;
        std::string details;
        bool operator==(const ErrorDetails&) const = default;
    };

    /// What the PC approval dialog is opened with; `id` is a new UUID for
    /// each, `revoked` true when the refusal code was exactly "PC_REVOKED".
    struct PcApproval {
        std::string id;
        ImplementationPtr target;
        bool revoked = false;
    };

    /// How a start ended: `quit` after a successful launch, when the
    /// application was asked to quit and nothing more may run.
    enum class StartOutcome { ended, quit };

    /// The pauses and time limits of the view model.
    struct Timing {
        /// After the start-up sequence, before the verification.
        std::chrono::milliseconds verificationDelay{500};
        /// A transient status message ("Aplicación actualizada.").
        std::chrono::milliseconds transientMessage{5000};
        /// Between the two check-implementation requests.
        std::chrono::milliseconds checkPause{2000};
        /// The client's branch-setup run.
        std::chrono::milliseconds branchSetupTimeout{600'000};
        /// How long a launched client is watched before the launcher quits.
        std::chrono::milliseconds startupWindow{3000};
        /// Between a client's maintenance exit (42) and the next start, and
        /// how many such retries a start makes.
        std::chrono::milliseconds maintenancePause{5000};
        int maintenanceRetries = 60;
    };

    /// The services (the one set the shell made, or a test's fakes), and
    /// what else the view model runs with.
    struct Settings : ServiceSet {
        /// Makes the desktop alias of the running bundle.
        std::function<void(const std::filesystem::path& bundle)> desktopAlias;
        /// The running application bundle; none outside a bundle.
        std::optional<std::filesystem::path> runningBundle;
        /// Asks the application to quit (after a successful start).
        std::function<void()> quit;
        /// The launcher's own environment: its PATH follows the runtime's
        /// bin folder in the client's PATH.
        Environment environment;
        /// Where the two legacy folders lie (`Paths::home`).
        std::filesystem::path home;
        Timing timing;
        /// The sleep seam of every pause.
        mainthread::Timer timer;
        /// Creates the data folder's base folders; errors ignored.
        std::function<void()> createBaseDirectories;
        LogFile* diagnosticLog = nullptr;
        LogFile* updateLog = nullptr;
        LogFile* remoteSupportLog = nullptr;

        /// The services of `services`, `AppShortcut::ensure`, the main
        /// bundle, `mainthread::quitApplication`, the process environment,
        /// `Paths::home()`, the product's timing, a QTimer,
        /// `Paths::ensureBaseDirectories` and the shared logs.
        static Settings builtIn(const ServiceSet& services);
    };

    /// The view model of a process started with `arguments` (the program path
    /// included): takes the enrolment code of the first argument beginning
    /// "--rustdesk-enrollment-token=" (the text after its first "="), then
    /// creates the base folders. Main thread, with the QCoreApplication made.
    LauncherViewModel(std::vector<std::string> arguments, Settings settings, QObject* parent = nullptr);
    ~LauncherViewModel() override;

    const Settings& settings() const { return settings_; }

    // --- State (main thread) ---

    const List& implementations() const { return implementations_; }
    const std::optional<std::string>& selection() const { return selection_; }
    const std::string& statusText() const { return statusText_; }
    bool isBusy() const { return busyHolds_ > 0; }
    bool isStatusSpaceReserved() const { return isStatusSpaceReserved_; }
    bool isRemoteSupportConfigured() const { return isRemoteSupportConfigured_; }
    bool showAddImplementation() const { return showAddImplementation_; }
    bool showRemoteSupport() const { return showRemoteSupport_; }
    const ImplementationPtr& branchChangeTarget() const { return branchChangeTarget_; }
    const ImplementationPtr& removalTarget() const { return removalTarget_; }
    const ImplementationPtr& migrationTarget() const { return migrationTarget_; }
    const std::optional<std::string>& updatedVersion() const { return updatedVersion_; }
    const std::optional<ErrorDetails>& errorDetails() const { return errorDetails_; }
    const std::optional<PcApproval>& pcApproval() const { return pcApproval_; }
    const std::optional<std::string>& enrollmentToken() const { return enrollmentToken_; }
    const std::optional<std::string>& managedPostgresError() const { return managedPostgresError_; }
    /// The shared managed-server task; not valid before the first request.
    const mainthread::SharedTask<bool>& managedPostgresTask() const { return managedPostgresTask_; }
    bool hasStarted() const { return started_; }

    /// Busy, a transient message holds the area, or a text is shown.
    bool showStatus() const { return isBusy() || isStatusSpaceReserved_ || !statusText_.empty(); }
    /// The first listed implementation whose id is the selection; none else.
    ImplementationPtr selectedImplementation() const;

    void setImplementations(List implementations);
    void setSelection(std::optional<std::string> id);
    void setStatusText(std::string text);
    void setShowAddImplementation(bool show);
    void setShowRemoteSupport(bool show);
    /// The main window sets it from `RemoteSupportEnrollment::isEnrolled` when
    /// the remote-support dialog closes.
    void setRemoteSupportConfigured(bool configured);
    void setBranchChangeTarget(ImplementationPtr target);
    void setRemovalTarget(ImplementationPtr target);
    void setMigrationTarget(ImplementationPtr target);
    void setUpdatedVersion(std::optional<std::string> version);
    void setErrorDetails(std::optional<ErrorDetails> details);
    void setPcApproval(std::optional<PcApproval> approval);

    /// Takes one hold of the busy state.
    BusyHold holdBusy();

    // --- Status line ---

    /// The progress sink handed to every service: callable from any thread;
    /// each line becomes one queued unit of main-thread work that sets the
    /// status line (nothing once the view model is gone), in order.
    StatusCallback statusSink();
    /// Shows `message` and holds the status area open for `duration`; then
    /// clears the text when it is still the message, and releases the area,
    /// unless a newer transient message came since.
    void showTransientStatus(std::string message, std::chrono::milliseconds duration);
    /// Saves the list as it is now and returns at once: the save runs on a
    /// worker after every earlier one (`ImplementationListWriter`), so the
    /// window goes on answering while another launcher holds the list's
    /// lock. A save that fails, when it ends (for the lock, after about
    /// 10 s), shows "No se pudo guardar la configuración: <description>".
    void save();

    // --- Start-up ---

    /// The start-up sequence, once per process (a second call returns at
    /// once): the legacy folders, the list, the check against the ERP
    /// servers, the self-update, the desktop alias, the command line's
    /// remote-support enrolment, the remote-support state; then, when the
    /// list is not empty, after the verification delay, the verification.
    mainthread::Task<> start();
    /// Removes the implementations that their ERP server twice says it does
    /// not know (`ImplementationCheck::isUnknown`), and saves the list once
    /// when any went.
    mainthread::Task<> removeUnavailableImplementations();

    // --- Preparation ---

    /// Prepares each environment once, through its first implementation in
    /// list order, marks that environment's implementations ready when their
    /// files are present, then awaits the shared managed-server task when an
    /// implementation is managed.
    mainthread::Task<> verifyDependenciesOnStartup();
    /// Java, the managed server directly when asked for a managed
    /// implementation, then the client's files; holds busy.
    mainthread::Task<> prepare(ImplementationPtr implementation, bool ensurePostgres);
    /// The shared managed-server task: stored before its first step runs and
    /// kept, result and all, until `ensureManagedPostgresForLaunch` drops it.
    mainthread::SharedTask<bool> startManagedPostgres();
    /// Awaits the shared task; when it failed or the server no longer
    /// answers, drops it and answers the result of one new one.
    mainthread::Task<bool> ensureManagedPostgresForLaunch();
    /// The client's files against the server's manifest, the outcome as the
    /// status line; offline, nothing is fetched.
    mainthread::Task<> validateApplication(ImplementationPtr implementation);

    // --- Start of an implementation ---

    /// From the double-click to a running client (`implementation` none: the
    /// selected one). `quit` when the client runs and the application was
    /// asked to quit; nothing of the start runs after that.
    mainthread::Task<StartOutcome> startApp(ImplementationPtr implementation, int maintenanceAttempts = 0);

    // --- User actions ---

    /// "Cambiar sucursal…": the dialog for a managed implementation.
    void requestBranchChange();
    /// "Migrar base de datos…": the dialog for the selected implementation,
    /// unless nothing is selected or the view model is busy.
    void requestMigration();
    /// Puts the implementation in front, sorts, saves, prepares it.
    mainthread::Task<> add(ImplementationPtr implementation);
    /// Removes every entry with its id and saves; nothing on disk is deleted.
    void remove(const Implementation& implementation);
    /// Applies the migration dialog's request.
    mainthread::Task<> performMigration(ImplementationPtr implementation, MigrationRequest request);
    /// Closes the PC approval dialog (an approval other than the open one
    /// is ignored); approved: a new start, not awaited.
    void pcApprovalFinished(const PcApproval& approval, bool approved);
    /// Reads the remote-support state; opens the dialog when not configured.
    void configureRemoteSupport();

Q_SIGNALS:
    void implementationsChanged();
    /// A listed implementation's mode, readiness or start block changed.
    void implementationChanged(const std::string& id);
    void selectionChanged();
    void statusTextChanged();
    void busyChanged(bool busy);
    void statusSpaceReservedChanged(bool reserved);
    /// Any of the three that make `showStatus`.
    void statusChanged();
    void remoteSupportConfiguredChanged(bool configured);
    void showAddImplementationChanged(bool show);
    void showRemoteSupportChanged(bool show);
    void branchChangeTargetChanged();
    void removalTargetChanged();
    void migrationTargetChanged();
    void updatedVersionChanged();
    void errorDetailsChanged();
    void pcApprovalChanged();

private:
    friend class BusyHold;

    void releaseBusy();
    void applyBusy();
    void setStatusSpaceReserved(bool reserved);
    /// Like `statusSink`, each line through `showTransientStatus` for the
    /// transient message's time.
    StatusCallback transientStatusSink();
    void showSaveFailure(const std::exception_ptr& error);
    mainthread::Task<std::optional<std::string>> checkImplementation(ImplementationKey key);
    /// After `duration`, clears `message` and the status area's reservation
    /// unless a later transient status replaced it.
    mainthread::Task<> endTransient(std::string message, std::uint64_t version, std::chrono::milliseconds duration);
    /// The body of the shared managed-server task.
    mainthread::Task<bool> runManagedPostgres();
    /// The start road's wait for the managed server, for its worker thread:
    /// it asks the main thread to await `ensureManagedPostgresForLaunch`
    /// (after the lines the road wrote before) and blocks for the answer or
    /// a stop request.
    ImplementationStart::ManagedServerWait managedServerWait();
    /// One answer from the main thread to a waiting worker.
    struct ManagedServerAnswer;
    mainthread::Task<> answerManagedServer(std::shared_ptr<ManagedServerAnswer> answer);

    Settings settings_;
    /// The road of a start, over the services of `settings_`.
    std::shared_ptr<const ImplementationStart> implementationStart_;
    std::shared_ptr<ImplementationListWriter> listWriter_;

    List implementations_;
    std::optional<std::string> selection_;
    std::string statusText_;
    int busyHolds_ = 0;
    bool isStatusSpaceReserved_ = false;
    bool isRemoteSupportConfigured_ = false;
    bool showAddImplementation_ = false;
    bool showRemoteSupport_ = false;
    ImplementationPtr branchChangeTarget_;
    ImplementationPtr removalTarget_;
    ImplementationPtr migrationTarget_;
    std::optional<std::string> updatedVersion_;
    std::optional<ErrorDetails> errorDetails_;
    std::optional<PcApproval> pcApproval_;
    std::optional<std::string> enrollmentToken_;
    mainthread::SharedTask<bool> managedPostgresTask_;
    std::optional<std::string> managedPostgresError_;
    std::uint64_t transientVersion_ = 0;
    bool started_ = false;
};

/// The two folders that older launchers left in the home folder.
class LegacyDirectories {
public:
    /// Removes ".orvenkast-debug" and ".orvenkast-erp" in `home`, in that
    /// order, each with everything in it, on a thread of its own; symbolic
    /// links are removed, never followed. Failures are skipped silently.
    /// Returns at once.
    static void cleanUp(const std::filesystem::path& home);
    /// The same, on the calling thread (for tests).
    static void removeNow(const std::filesystem::path& home);
};

}  // namespace orvenkast
