#pragma once
// What the window's tests share: the application on the offscreen platform,
// the real view model over fake services, and a few probes.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Models/Implementation.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast::test {

/// The QApplication of the test process (made at first use, Fusion and its
/// light palette, as the launcher on Linux).
QApplication& viewApplication();

/// Runs the event loop until `done()` or `limit`; whether it became true.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
/// Runs the event loop for about `duration`.
void processFor(std::chrono::milliseconds duration);
/// Lets everything already queued run, twice over (posted events, the main
/// queue and what they posted).
void processPending();

/// The services of the view model, each a fake that records its calls.
/// Java and the managed server are always there and ready; the client's
/// files never change and, unless told, are runnable, but `jar` finds none,
/// so a start ends at "No se encontró el archivo de la aplicación." after
/// recording the implementation's name in `jarLookups`: one entry per start
/// that got through the view model's checks.
struct FakeServices {
    struct Java : IJavaRuntime {
        std::atomic<int> ensures{0};
        void ensure(const StatusCallback&, std::stop_token) override { ++ensures; }
        std::filesystem::path javaHome() const override { return "/nonexistent/java"; }
    };
    struct Postgres : IManagedPostgres {
        std::atomic<int> ensures{0};
        void ensure(const StatusCallback&, std::stop_token) override { ++ensures; }
        bool isReady() const override { return true; }
    };
    struct Files : IApplicationFiles {
        std::atomic<bool> runnable{true};
        mutable std::mutex mutex;
        mutable std::vector<std::string> jarLookups;
        std::optional<std::filesystem::path> jar(const ImplementationKey& key) const override;
        bool hasRunnableApplication(const ImplementationKey&) const override { return runnable; }
        ApplicationFiles::Outcome sync(const ImplementationKey&, const StatusCallback&, std::stop_token) const override;
        std::vector<std::string> lookups() const;
    };
    struct Updater : ISelfUpdater {
        mutable std::vector<std::filesystem::path> relaunches;
        void cleanUpPreviousVersion() const override {}
        SelfUpdater::Outcome update(const StatusCallback&, std::stop_token) const override {
            return SelfUpdater::Outcome::upToDate();
        }
        bool moveToInstalledLocationIfNeeded() const override { return false; }
        void relaunch(const std::filesystem::path& bundle) const override { relaunches.push_back(bundle); }
    };
    struct RustDesk : IRustDeskInstaller {
        std::atomic<bool> configured{false};
        mutable std::atomic<int> reads{0};
        void enroll(const std::string&, const StatusCallback&, std::stop_token) override {}
        bool isConfigured() const override {
            ++reads;
            return configured;
        }
    };
    struct Migration : IMigrationService {
        std::mutex mutex;
        std::vector<ImplementationKey> manualSaves;
        std::vector<ImplementationKey> migrations;
        void migrate(const ImplementationKey& key, MigrationSource, const std::optional<std::filesystem::path>&,
                     const std::string&, const StatusCallback&, std::stop_token) override;
        void saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection&) override;
        void markCompleted(const ImplementationKey&) override {}
        std::string logFailure(const ImplementationKey&, const std::string&, const std::exception_ptr&) override {
            return "registro";
        }
        std::filesystem::path errorLog() const override { return "/nonexistent/migration-errors.log"; }
        std::size_t manualSaveCount();
    };

    /// The PC credential service with scripted answers: each `poll` and
    /// `enroll` takes the next queued answer (`pending` and a failure text
    /// when none is queued) and records when it was asked and with what.
    /// While `holdPolls` is set, a poll waits for `releasePolls` before it
    /// answers (a check still running).
    struct PcCredentials : IPcCredentialService {
        struct Poll {
            std::chrono::steady_clock::time_point at;
            ImplementationKey key;
        };
        mutable std::mutex mutex;
        std::condition_variable released;
        std::deque<PcCredentialService::Status> pollAnswers;
        std::deque<PcCredentialService::CodeResult> enrollAnswers;
        std::vector<Poll> polls;
        std::vector<std::string> codes;
        bool holdPolls = false;
        std::string fingerprint = "3f2a 9c01 b7e4 05d8";

        PcCredentialService::Status poll(const ImplementationKey& key) override;
        PcCredentialService::CodeResult enroll(const ImplementationKey& key, const std::string& code) override;
        std::string fingerprintDisplay() override;
        void queuePoll(PcCredentialService::Status status);
        void queueEnroll(PcCredentialService::CodeResult result);
        void hold();
        void releasePolls();
        std::vector<Poll> pollCalls() const;
        std::vector<std::string> enrolledCodes() const;
    };
    /// The branch change: no reuse, "BR-1" for every request, `invalid` for
    /// every code; `clearBranch` only counts.
    struct BranchChange : IBranchChangeService {
        std::atomic<int> requests{0};
        std::atomic<int> clears{0};
        std::optional<std::string> reuseDatabaseIfRequested(const ImplementationKey&) override { return std::nullopt; }
        std::string request(const ImplementationKey&, const std::string&, const std::string&) override {
            ++requests;
            return "BR-1";
        }
        CodeResult validate(const std::string&, const std::string&) override { return CodeResult::invalid; }
        void clearBranch(const ImplementationKey&, bool) override { ++clears; }
    };

    std::shared_ptr<Java> java = std::make_shared<Java>();
    std::shared_ptr<Postgres> postgres = std::make_shared<Postgres>();
    std::shared_ptr<Files> files = std::make_shared<Files>();
    std::shared_ptr<Updater> updater = std::make_shared<Updater>();
    std::shared_ptr<RustDesk> rustDesk = std::make_shared<RustDesk>();
    std::shared_ptr<Migration> migration = std::make_shared<Migration>();
    std::shared_ptr<PcCredentials> pcCredentials = std::make_shared<PcCredentials>();
    std::shared_ptr<BranchChange> branchChange = std::make_shared<BranchChange>();
    std::atomic<int> quits{0};

    /// View-model settings over these fakes, the store in this test's data
    /// folder, the running bundle "/Applications/Orvenkast ERP.app", the Qt timer.
    LauncherViewModel::Settings settings();
};

/// An installer that reports its status lines from the worker it runs on,
/// then ends as scripted. Held, it waits after each line until the test
/// lets it go on (`step`), and before its end until `release`.
class ScriptedInstaller : public IRustDeskInstaller {
public:
    enum class End { enrolled, cancelledPrompt, failed };

    std::vector<std::string> lines;
    End end = End::failed;

    /// A failure throws LauncherError "El portal rechazó la inscripción (HTTP 403).".
    void enroll(const std::string& token, const StatusCallback& status, std::stop_token) override;
    bool isConfigured() const override { return false; }

    void hold();
    /// Lets a held installer go past one more line.
    void step();
    void release();
    std::vector<std::string> tokens() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::size_t steps_ = 0;
    std::vector<std::string> tokens_;
};

/// A listed implementation; `ready` sets `isReady`.
std::shared_ptr<Implementation> implementation(std::string iname, std::string environment = "PROD",
                                               DatabaseMode mode = DatabaseMode::noDatabase, bool ready = true,
                                               std::string enterprise = {});

/// The colour of one pixel of a widget's rendering (logical coordinates).
QColor pixel(QWidget& widget, QPoint at);
/// Whether `image` holds a pixel of exactly `colour` inside `area`.
bool containsColour(const QImage& image, const QColor& colour, QRect area);

/// Saves the rendering of `widget` as <build>/Screenshots/<name>.png and
/// answers the path.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

}  // namespace orvenkast::test

#include <gtest/gtest.h>

#include <QMainWindow>

#include "Views/MainView.hpp"

namespace orvenkast::test {

/// A window like the launcher's: a QMainWindow whose central widget is a
/// `MainView` over the real view model with `FakeServices`.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// No header picture, the version "1.2.3", the launcher's dialogs.
    static MainView::Settings testSettings();
    /// Makes and shows the window (exposed when it returns).
    MainView& showWindow(MainView::Settings settings = testSettings());
    /// Replaces the list and selects `selected` (an index) or nothing.
    void list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected = {});

    FakeServices services;
    std::unique_ptr<LauncherViewModel> model;
    std::unique_ptr<QMainWindow> window;
    MainView* view = nullptr;
};

/// The fixture of one dialog on its own: a shown host window to attach it
/// to, and the event loop drained after each test (dismissed dialogs
/// deleted, work that came back applied).
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Presents `dialog` (window-modal over the host) and lets it show.
    template <typename Dialog>
    Dialog* present(Dialog* dialog) {
        dialog->present();
        processPending();
        return dialog;
    }

    std::unique_ptr<QWidget> host;
};

/// The rendering of a stopped spinner and a still progress bar: stops every
/// `Spinner` below `widget` and saves the screenshot (`saveScreenshot`).
std::filesystem::path saveDialogScreenshot(QWidget& widget, const std::string& name);

}  // namespace orvenkast::test
