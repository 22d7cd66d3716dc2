// The view model's state, its status line and saving, the start-up sequence
// and the check of the implementations against their ERP servers.

#include "ViewModel/LauncherViewModel.hpp"

#include <set>
#include <system_error>

#include "Config/Paths.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Shortcut/AppShortcut.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using mainthread::onWorker;
using mainthread::Task;

// --- BusyHold ---

BusyHold::BusyHold(LauncherViewModel* model) : model_(model), held_(model != nullptr) {}

// The source gives up its claim, so one take is matched by one release however often the hold is
// moved.
BusyHold::BusyHold(BusyHold&& other) noexcept : model_(std::move(other.model_)), held_(other.held_) {
    other.held_ = false;
}

BusyHold& BusyHold::operator=(BusyHold&& other) noexcept {
    // Without this test, assigning a hold to itself would release it.
    if (this != &other) {
        release();
        model_ = std::move(other.model_);
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

BusyHold::~BusyHold() { release(); }

void BusyHold::release() {
    if (!held_) return;
    // Cleared before the call, because releaseBusy emits signals: a slot that came back to this
    // hold would otherwise lower the count twice. It also makes a second release, such as the
    // destructor's after one by hand, do nothing.
    held_ = false;
    if (model_) model_->releaseBusy();
}

// Gives up the duty to release, not the count: busyHolds_ stays raised when this object goes, so
// something else must call releaseBusy.
void BusyHold::keep() { held_ = false; }

// --- Settings ---

LauncherViewModel::Settings LauncherViewModel::Settings::builtIn(const ServiceSet& services) {
    Settings settings;
    // Assigns only the ServiceSet part of the settings; the fields set below are not touched by
    // it.
    static_cast<ServiceSet&>(settings) = services;
    settings.desktopAlias = [](const fs::path& bundle) { AppShortcut::ensure(bundle); };
    settings.runningBundle = bundle::mainBundlePath();
    settings.quit = mainthread::quitApplication;
    settings.environment = processEnvironment();
    settings.home = Paths::home();
    settings.timer = mainthread::qtTimer();
    settings.createBaseDirectories = [] { Paths::ensureBaseDirectories(); };
    settings.diagnosticLog = &LogFile::launcher();
    settings.updateLog = &LogFile::selfUpdate();
    settings.remoteSupportLog = &LogFile::remoteSupport();
    return settings;
}

// --- Construction ---

namespace {

constexpr std::string_view tokenOption = "--rustdesk-enrollment-token=";

std::optional<std::string> enrollmentTokenOf(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // Cuts at the first "=", the option's own, so a value that holds one stays whole: "ab=cd"
        // comes back as "ab=cd". The first matching argument wins. An option with nothing after
        // the "=" gives an empty text, which start() treats like no token.
        if (text::startsWith(argument, tokenOption)) return argument.substr(argument.find('=') + 1);
    }
    return std::nullopt;
}

}  // namespace

// The later members read settings_ and not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so settings_ must stay declared
// before implementationStart_ and listWriter_.
LauncherViewModel::LauncherViewModel(std::vector<std::string> arguments, Settings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      implementationStart_(std::make_shared<const ImplementationStart>(ImplementationStart::Settings{
          .javaRuntime = settings_.javaRuntime,
          .applicationFiles = settings_.applicationFiles,
          .clients = settings_.clients,
          .branchDatabaseReuse = settings_.branchDatabaseReuse,
          .snapshots = settings_.snapshots,
          .awaitManagedServer = managedServerWait(),
          .environment = settings_.environment,
          .branchSetupTimeout = settings_.timing.branchSetupTimeout,
          .startupWindow = settings_.timing.startupWindow,
          .diagnosticLog = settings_.diagnosticLog,
      })),
      listWriter_(std::make_shared<ImplementationListWriter>(settings_.store)),
      enrollmentToken_(enrollmentTokenOf(arguments)) {
    if (settings_.createBaseDirectories) settings_.createBaseDirectories();
}

LauncherViewModel::~LauncherViewModel() = default;

// --- State ---

LauncherViewModel::ImplementationPtr LauncherViewModel::selectedImplementation() const {
    // The selection is kept as an id and looked up at each call, so an id whose implementation has
    // left the list gives null. setSelection does not check the id against the list.
    if (!selection_) return nullptr;
    for (const auto& implementation : implementations_) {
        if (implementation->id() == *selection_) return implementation;
    }
    return nullptr;
}

void LauncherViewModel::setImplementations(List implementations) {
    // Also cuts the connections of implementations that stay in the new list. They are connected
    // again below, and without this each of their changes would be signalled twice.
    for (const auto& old : implementations_) QObject::disconnect(old.get(), nullptr, this, nullptr);
    implementations_ = std::move(implementations);
    for (const auto& implementation : implementations_) {
        // The slot captures a plain pointer: a shared one, stored in the object's own connection,
        // would keep that object alive for as long as the connection lasts. Qt drops the
        // connection when either side is destroyed, so the pointer is not used after that.
        Implementation* raw = implementation.get();
        const auto changed = [this, raw] { Q_EMIT implementationChanged(raw->id()); };
        connect(raw, &Implementation::databaseModeChanged, this, changed);
        connect(raw, &Implementation::isReadyChanged, this, changed);
        connect(raw, &Implementation::isStartBlockedChanged, this, changed);
    }
    Q_EMIT implementationsChanged();
}

void LauncherViewModel::setSelection(std::optional<std::string> id) {
    if (id == selection_) return;
    selection_ = std::move(id);
    Q_EMIT selectionChanged();
}

void LauncherViewModel::setStatusText(std::string text) {
    if (text == statusText_) return;
    statusText_ = std::move(text);
    Q_EMIT statusTextChanged();
    // Also emitted by setStatusSpaceReserved and applyBusy, so one connection hears of changes to
    // the text, the reserved space and the busy state.
    Q_EMIT statusChanged();
}

void LauncherViewModel::setStatusSpaceReserved(bool reserved) {
    if (reserved == isStatusSpaceReserved_) return;
    isStatusSpaceReserved_ = reserved;
    Q_EMIT statusSpaceReservedChanged(reserved);
    Q_EMIT statusChanged();
}

void LauncherViewModel::setRemoteSupportConfigured(bool configured) {
    if (configured == isRemoteSupportConfigured_) return;
    isRemoteSupportConfigured_ = configured;
    Q_EMIT remoteSupportConfiguredChanged(configured);
}

void LauncherViewModel::setShowAddImplementation(bool show) {
    if (show == showAddImplementation_) return;
    showAddImplementation_ = show;
    Q_EMIT showAddImplementationChanged(show);
}

void LauncherViewModel::setShowRemoteSupport(bool show) {
    if (show == showRemoteSupport_) return;
    showRemoteSupport_ = show;
    Q_EMIT showRemoteSupportChanged(show);
}

void LauncherViewModel::setBranchChangeTarget(ImplementationPtr target) {
    if (target == branchChangeTarget_) return;
    branchChangeTarget_ = std::move(target);
    Q_EMIT branchChangeTargetChanged();
}

void LauncherViewModel::setRemovalTarget(ImplementationPtr target) {
    if (target == removalTarget_) return;
    removalTarget_ = std::move(target);
    Q_EMIT removalTargetChanged();
}

void LauncherViewModel::setMigrationTarget(ImplementationPtr target) {
    if (target == migrationTarget_) return;
    migrationTarget_ = std::move(target);
    Q_EMIT migrationTargetChanged();
}

void LauncherViewModel::setUpdatedVersion(std::optional<std::string> version) {
    if (version == updatedVersion_) return;
    updatedVersion_ = std::move(version);
    Q_EMIT updatedVersionChanged();
}

void LauncherViewModel::setErrorDetails(std::optional<ErrorDetails> details) {
    if (details == errorDetails_) return;
    errorDetails_ = std::move(details);
    Q_EMIT errorDetailsChanged();
}

void LauncherViewModel::setPcApproval(std::optional<PcApproval> approval) {
    // Each approval is a new one (its own id), so every set is a change.
    if (!approval && !pcApproval_) return;
    pcApproval_ = std::move(approval);
    Q_EMIT pcApprovalChanged();
}

// --- Busy ---

BusyHold LauncherViewModel::holdBusy() {
    // Holds may overlap: with two taken, the first release leaves the count at 1. The caller must
    // keep the returned hold for as long as the work lasts, since a dropped one releases at once.
    ++busyHolds_;
    applyBusy();
    return BusyHold(this);
}

void LauncherViewModel::releaseBusy() {
    // The count stops at 0, so a release without a matching take cannot push it below and cancel
    // out a later hold.
    if (busyHolds_ > 0) --busyHolds_;
    applyBusy();
}

void LauncherViewModel::applyBusy() {
    // setImplementations does not pass the busy flag on, so an object that enters the list during
    // a hold gets it at the next take or release. start() fills the list before it takes its hold.
    const bool busy = isBusy();
    // Every take and release copies the flag, also when it did not change.
    for (const auto& implementation : implementations_) implementation->setStartBlocked(busy);
    Q_EMIT busyChanged(busy);
    Q_EMIT statusChanged();
}

// --- Status line ---

StatusCallback LauncherViewModel::statusSink() {
    // The sink may outlive the view model and be called on any thread. It therefore only posts,
    // and the pointer is tested inside the posted task, since the object can go between the post
    // and its run.
    QPointer<LauncherViewModel> model(this);
    return [model](std::string text) {
        mainthread::postTask([model, text = std::move(text)]() mutable {
            if (model) model->setStatusText(std::move(text));
        });
    };
}

StatusCallback LauncherViewModel::transientStatusSink() {
    // Posts through the same mainthread::postTask as statusSink; the order that
    // ImplementationStart::Progress asks for between the two callbacks rests on this.
    QPointer<LauncherViewModel> model(this);
    return [model](std::string text) {
        mainthread::postTask([model, text = std::move(text)]() mutable {
            if (model) model->showTransientStatus(std::move(text), model->settings_.timing.transientMessage);
        });
    };
}

void LauncherViewModel::showTransientStatus(std::string message, std::chrono::milliseconds duration) {
    setStatusText(message);
    setStatusSpaceReserved(true);
    // Makes the pending end of an earlier message stale. If A was shown as version 1 and B as
    // version 2 before A's pause ended, A's coroutine wakes, finds 2 and leaves B and its space
    // alone.
    const std::uint64_t version = ++transientVersion_;
    endTransient(std::move(message), version, duration);
}

// Takes the message by value because showTransientStatus does not await this task: a reference
// would dangle once that call returns.
Task<> LauncherViewModel::endTransient(std::string message, std::uint64_t version, std::chrono::milliseconds duration) {
    auto pause = mainthread::sleep(settings_.timer, duration, this);
    co_await pause;
    if (transientVersion_ != version) co_return;
    // A line set meanwhile through setStatusText does not raise the version, so the text is
    // compared too. Such a line stays, and only the reserved space is given back.
    if (statusText_ == message) setStatusText("");
    setStatusSpaceReserved(false);
}

void LauncherViewModel::save() {
    std::string list;
    try {
        // The list is turned into text here, before any other thread is involved, so the writer
        // never reads the implementations while they change. If this throws, nothing is queued and
        // the failure is shown at once.
        list = ImplementationStore::serialized(implementations_);
    } catch (...) {
        showSaveFailure(std::current_exception());
        return;
    }
    QPointer<LauncherViewModel> model(this);
    // Runs later on the main thread, when the view model may be gone. A save that landed is not
    // reported, nor is one that a newer save replaced.
    listWriter_->save(std::move(list), [model](std::exception_ptr error) {
        if (model && error) model->showSaveFailure(error);
    });
}

void LauncherViewModel::showSaveFailure(const std::exception_ptr& error) {
    setStatusText("No se pudo guardar la configuración: " + errorDescription(error));
}

// --- Legacy folders ---

void LegacyDirectories::removeNow(const fs::path& home) {
    // Errors are dropped for each folder, so a failure on the first does not keep the second from
    // being tried. A folder that does not exist is no error for remove_all.
    for (const char* name : {".orvenkast-debug", ".orvenkast-erp"}) {
        std::error_code ignored;
        // remove_all removes a symbolic link itself, never what it leads to.
        fs::remove_all(home / name, ignored);
    }
}

void LegacyDirectories::cleanUp(const fs::path& home) {
    // The path is copied into the job, which therefore needs nothing of the caller; start() goes
    // on without waiting for it.
    mainthread::Workers::shared().start([home](std::stop_token) { removeNow(home); });
}

// --- Start-up sequence ---

Task<> LauncherViewModel::start() {
    // Set before the first wait, so a second call made while the sequence is suspended returns at
    // once.
    if (started_) co_return;
    started_ = true;

    LegacyDirectories::cleanUp(settings_.home);

    // The worker shares the writer and does not go through `this`, since the view model may be
    // destroyed while the disk is being read.
    const std::shared_ptr<ImplementationListWriter> writer = listWriter_;
    auto load = onWorker(this, [writer] { return writer->load(); });
    ImplementationStore::LoadResult loaded = co_await load;
    if (loaded.notice) {
        settings_.diagnosticLog->write(*loaded.notice);
        setStatusText(*loaded.notice);
    }
    setImplementations(std::move(loaded.implementations));

    {
        // Covers the check, the update, the alias and the enrolment. As a local of the coroutine
        // it is also released when one of them throws.
        BusyHold hold = holdBusy();
        setStatusText("Verificando...");

        auto check = removeUnavailableImplementations();
        co_await check;

        const auto updater = settings_.selfUpdater;
        const StatusCallback sink = statusSink();
        // Both calls share one job, so the clean-up has ended before the update begins.
        auto update = onWorker(this, [updater, sink](std::stop_token stop) {
            updater->cleanUpPreviousVersion();
            return updater->update(sink, stop);
        });
        const SelfUpdater::Outcome outcome = co_await update;
        if (outcome.kind == SelfUpdater::Outcome::Kind::updated) {
            setUpdatedVersion(outcome.value);
        } else if (outcome.kind == SelfUpdater::Outcome::Kind::warning) {
            // A warning goes to the log only and does not stop the start; outcomes of other kinds
            // need nothing here.
            settings_.updateLog->write(outcome.value);
        }

        if (settings_.runningBundle && settings_.runningBundle->extension() == ".app") {
            const auto alias = settings_.desktopAlias;
            const fs::path bundle = *settings_.runningBundle;
            auto makeAlias = onWorker(this, [alias, bundle] { alias(bundle); });
            co_await makeAlias;
        }

        if (enrollmentToken_ && !enrollmentToken_->empty()) {
            setStatusText("Configurando soporte remoto...");
            const auto rustDesk = settings_.rustDesk;
            const std::string token = *enrollmentToken_;
            // A failed enrolment must not end the start-up: the exception is kept, logged after
            // the handler, and the sequence goes on.
            std::exception_ptr failure;
            try {
                auto enroll = onWorker(this, [rustDesk, token, sink](std::stop_token stop) {
                    rustDesk->enroll(token, sink, stop);
                });
                co_await enroll;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) settings_.remoteSupportLog->write("ENROLL", failure);
        }
        // Given up after its one attempt, whether that worked or not.
        enrollmentToken_.reset();

        // Asked of the service instead of taken from the attempt above, as the PC may have been
        // enrolled in an earlier run, without a token now.
        setRemoteSupportConfigured(settings_.rustDesk->isEnrolled());

        // Released by hand so that the busy state ends before the line is cleared; the destructor
        // then finds nothing to release.
        hold.release();
        setStatusText("");
    }

    // Looked at only now, because the check above may have emptied the list.
    if (implementations_.empty()) co_return;
    auto delay = mainthread::sleep(settings_.timer, settings_.timing.verificationDelay, this);
    co_await delay;
    auto verification = verifyDependenciesOnStartup();
    co_await verification;
}

// --- Check against the ERP servers ---

Task<std::optional<std::string>> LauncherViewModel::checkImplementation(ImplementationKey key) {
    // Answers with the id to remove, or none to keep. Doubt keeps: a failed lookup or a single
    // "unknown" removes nothing, and only two such answers, checkPause apart, do. `key` is taken
    // by value because the coroutine runs on after the caller's expression has ended.
    const std::string subject = "CHECK " + key.environment + "/" + key.name + ": ";
    const std::shared_ptr<const ImplementationCheck> server = settings_.implementationCheck;
    auto lookup = onWorker(this, [server, key] { return server->resolve(key.environment, key.name); });
    const ErpAddress::Resolution resolution = co_await lookup;
    if (resolution.source == ErpAddress::Source::lookupFailed) {
        settings_.diagnosticLog->write(subject + "DNS sin respuesta; no se verifica");
        co_return std::nullopt;
    }
    const URL base = resolution.url;
    // One question for both rounds, put to the address resolved once above, so the second answer
    // confirms the first from the same base URL.
    const auto ask = [server, key, base](std::stop_token stop) { return server->isUnknown(key, base, stop); };
    auto first = onWorker(this, ask);
    const bool unknownOnce = co_await first;
    if (!unknownOnce) co_return std::nullopt;

    auto pause = mainthread::sleep(settings_.timer, settings_.timing.checkPause, this);
    co_await pause;
    auto second = onWorker(this, ask);
    const bool unknownTwice = co_await second;
    if (unknownTwice) {
        settings_.diagnosticLog->write(subject + base.host() + " no la conoce; se quita");
        // Must be spelled like Implementation::id(), with which removeUnavailableImplementations
        // compares it, or nothing would be removed. Environment "prod" and name "Acme" give
        // "prod/acme".
        co_return key.environment + "/" + textRules::lowercased(key.name);
    }
    settings_.diagnosticLog->write(subject + base.host() + " la desconoció una vez; se conserva");
    co_return std::nullopt;
}

Task<> LauncherViewModel::removeUnavailableImplementations() {
    if (implementations_.empty() || Connectivity::isOffline()) co_return;

    // Every check runs at once: each child's lookups and requests run on
    // threads of their own; only the gathered ids touch the list.
    std::vector<Task<std::optional<std::string>>> checks;
    for (const auto& implementation : implementations_) checks.push_back(checkImplementation(implementation->key()));
    std::set<std::string> removed;
    for (auto& check : checks) {
        // Awaited in list order, but as the checks overlap, the total wait is about that of the
        // slowest one and not their sum.
        std::optional<std::string> id = co_await check;
        if (id) removed.insert(*id);
    }
    if (removed.empty()) co_return;

    List kept;
    // Filters the list as it stands after the waits, not a copy from before them, so an
    // implementation added meanwhile is kept.
    for (const auto& implementation : implementations_) {
        if (!removed.contains(implementation->id())) kept.push_back(implementation);
    }
    // Comes before save(), which serialises implementations_. The selection is left as it is; if
    // its implementation was removed, selectedImplementation gives null.
    setImplementations(std::move(kept));
    save();
}

}  // namespace orvenkast
