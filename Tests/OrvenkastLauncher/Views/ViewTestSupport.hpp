#pragma once
// What the window's tests share: the application on the offscreen platform,
// a window like the launcher's over the real view model with the fakes of
// the view-model tests (ViewModel/ViewModelTestSupport.hpp), and a few probes.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Models/Implementation.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModel/ViewModelTestSupport.hpp"
#include "Views/Window/MainView.hpp"

namespace orvenkast::test {

/// The QApplication of the test process (made at first use, with the
/// launcher's light look), before anything makes a QCoreApplication.
QApplication& viewApplication();

/// Runs the event loop for about `duration`.
void processFor(std::chrono::milliseconds duration);
/// Lets everything already queued run, the deferred deletions included,
/// three times over (what ran may have posted more).
void processPending();

/// An implementation with a made-up enterprise name when none is given;
/// `ready` sets `isReady`.
std::shared_ptr<Implementation> makeImplementation(std::string iname, std::string environment = "PROD",
                                                   DatabaseMode mode = DatabaseMode::noDatabase, bool ready = true,
                                                   std::string enterprise = {});

/// The colour of one pixel of a widget's rendering (logical coordinates).
QColor pixel(QWidget& widget, QPoint at);
/// Whether `image` holds a pixel of exactly `colour` inside `area`.
bool containsColour(const QImage& image, const QColor& colour, QRect area);

/// Saves the rendering of `widget` as <build>/Screenshots/<name>.png and
/// answers the path.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

/// The PC credential service with scripted answers: each `poll` and
/// `enroll` takes the next queued answer (`pending`, and the failure "El
/// código no es válido.", when none is queued) and records when it was
/// asked and with what. While held (`hold`), a poll waits for `releasePolls`
/// before it answers: a check still running.
class FakePcCredentials : public PcCredentials {
public:
    struct Poll {
        std::chrono::steady_clock::time_point at;
        ImplementationKey key;
    };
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

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<PcCredentialService::Status> pollAnswers_;
    std::deque<PcCredentialService::CodeResult> enrollAnswers_;
    std::vector<Poll> polls_;
    std::vector<std::string> codes_;
    bool held_ = false;
};

/// A RustDesk installer that reports its status lines from the worker it
/// runs on, then ends as scripted. Held, it waits after each line until the
/// test lets it go on (`step`), and before its end until `release`.
class ScriptedInstaller : public RemoteSupportEnrollment {
public:
    enum class End { enrolled, cancelledPrompt, failed };

    std::vector<std::string> lines;
    End end = End::failed;

    /// A failure throws LauncherError "El portal rechazó la inscripción (HTTP 403).".
    void enroll(std::string_view token, const StatusCallback& status, std::stop_token) const override;
    bool isEnrolled() const override { return false; }

    void hold();
    /// Lets a held installer go past one more line.
    void step();
    void release();
    std::vector<std::string> tokens() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool held_ = false;
    std::size_t steps_ = 0;
    mutable std::vector<std::string> tokens_;
};

/// The fixture of one dialog on its own: the application, a shown host
/// window to attach it to, and the event loop drained after each test
/// (dismissed dialogs deleted, work that came back applied).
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

/// The rendering of a dialog with its spinners stopped (so that the picture
/// is the same every time), saved as `saveScreenshot` does.
std::filesystem::path saveDialogScreenshot(QWidget& widget, const std::string& name);

/// The launcher's dialogs over the services of the view model's `settings`,
/// so a test's dialogs call the same fakes as its view model.
DialogFactories dialogsOver(const LauncherViewModel::Settings& settings);

/// A window like the launcher's: a QMainWindow whose central widget is a
/// `MainView` over the real view model, with the view-model tests' fakes,
/// their manual timers and a real store in the test's data folder. The
/// running bundle is "/Applications/Orvenkast ERP.app"; a launched client
/// exits with 1 at once (so a start ends, not busy, without a quit), unless
/// a test sets `clients->launches` otherwise.
class ViewTest : public ViewModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /// No header picture, the version "1.2.3", the launcher's dialogs over
    /// the model's services.
    MainView::Settings testSettings() const;
    /// Makes and shows the window (exposed when it returns), with
    /// `testSettings()` when none are given.
    MainView& showWindow();
    MainView& showWindow(MainView::Settings settings);
    /// Replaces the list, selects `selected` (an index) or nothing, and lets
    /// the rows be laid out.
    void list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected = {});
    /// The names of the implementations launched so far, in order: one for
    /// every start that got through the view model's checks.
    std::vector<std::string> launched() const;

    std::shared_ptr<FakePcCredentials> pcCredentials = std::make_shared<FakePcCredentials>();
    std::unique_ptr<QMainWindow> window;
    MainView* view = nullptr;
};

}  // namespace orvenkast::test
