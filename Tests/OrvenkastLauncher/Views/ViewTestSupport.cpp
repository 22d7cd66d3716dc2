/*
 * Makes window tests repeatable by scripting the answers of outside services and by draining the
 * Qt event loop at fixed points. The fakes may be called from a worker while the test steers them,
 * so a mutex guards their queues and records, and a condition variable lets a test hold a call
 * halfway. The fixtures make the application before any widget, and on the way down they destroy
 * the widgets before what those depend on, draining the queue around it so that no posted work
 * outlives its target.
 */
#include "ViewTestSupport.hpp"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include "Foundation/Errors.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "ShellPlatform.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast::test {

// QApplication keeps references to argc and argv, so these are static and outlive the call. The
// application is made on the first call, and later calls return the same one.
QApplication& viewApplication() {
    static int argc = 1;
    static char name[] = "LauncherViewTests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* made = new QApplication(argc, argv);
        shell::applyLightAppearance(*made);
        return made;
    }();
    return *application;
}

void processFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is queued, so this short sleep keeps the loop
        // from spinning at full speed.
        QThread::msleep(1);
    }
}

void processPending() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        // Deletions asked for with deleteLater() are not delivered by a plain processEvents()
        // outside a running event loop, so they are sent by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::shared_ptr<Implementation> makeImplementation(std::string iname, std::string environment, DatabaseMode mode,
                                                   bool ready, std::string enterprise) {
    // Must come before `iname` is moved from below. For "ACME" it gives "ACME S.A. de C.V.".
    if (enterprise.empty()) enterprise = iname + " S.A. de C.V.";
    auto made = std::make_shared<Implementation>(std::move(iname), std::move(enterprise), "Monterrey",
                                                 std::move(environment), mode);
    made->setReady(ready);
    return made;
}

// The grabbed image is in device pixels, so the point is scaled: at a ratio of 2, (10, 5) reads
// image pixel (20, 10).
QColor pixel(QWidget& widget, QPoint at) {
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
}

// `area` is in image pixels and is cut to the image first, so an area partly outside is fine and
// one wholly outside gives false. rgb() leaves alpha out of the comparison.
bool containsColour(const QImage& image, const QColor& colour, QRect area) {
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
        }
    }
    return false;
}

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(ORVENKAST_BINARY_DIR) / "Screenshots";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    widget.grab().save(QString::fromStdString(file.string()), "PNG");
    return file;
}

PcCredentialService::Status FakePcCredentials::poll(const ImplementationKey& key) {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so a test can see a held poll in pollCalls() while it is still
    // running.
    polls_.push_back(Poll{std::chrono::steady_clock::now(), key});
    // Waiting gives up the mutex, so the test can queue answers and read the records meanwhile.
    // The answer is picked afterwards, so one queued during the hold counts.
    released_.wait(lock, [this] { return !held_; });
    if (pollAnswers_.empty()) return PcCredentialService::Status::pending();
    PcCredentialService::Status answer = pollAnswers_.front();
    pollAnswers_.pop_front();
    return answer;
}

// Not affected by hold(), which stops polls only. The code is recorded whatever the answer turns
// out to be.
PcCredentialService::CodeResult FakePcCredentials::enroll(const ImplementationKey&, const std::string& code) {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    if (enrollAnswers_.empty()) return PcCredentialService::CodeResult::failed("El código no es válido.");
    PcCredentialService::CodeResult answer = enrollAnswers_.front();
    enrollAnswers_.pop_front();
    return answer;
}

std::string FakePcCredentials::fingerprintDisplay() {
    std::lock_guard lock(mutex_);
    return fingerprint;
}

void FakePcCredentials::queuePoll(PcCredentialService::Status status) {
    std::lock_guard lock(mutex_);
    pollAnswers_.push_back(std::move(status));
}

void FakePcCredentials::queueEnroll(PcCredentialService::CodeResult result) {
    std::lock_guard lock(mutex_);
    enrollAnswers_.push_back(std::move(result));
}

void FakePcCredentials::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

// The flag changes under the mutex, so a poll cannot miss it between testing the condition and
// going to sleep; then every waiting poll is woken.
void FakePcCredentials::releasePolls() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::vector<FakePcCredentials::Poll> FakePcCredentials::pollCalls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

std::vector<std::string> FakePcCredentials::enrolledCodes() const {
    std::lock_guard lock(mutex_);
    return codes_;
}

// Returning normally means enrolled; the other ends are exceptions. The stop token is not looked
// at, so a held call ends only through release().
void ScriptedInstaller::enroll(std::string_view token, const StatusCallback& status, std::stop_token) const {
    {
        std::lock_guard lock(mutex_);
        tokens_.emplace_back(token);
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Called without the mutex, so the callback cannot block a test that is calling step() or
        // tokens().
        status(lines[index]);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this, index] { return !held_ || steps_ > index; });
    }
    {
        std::unique_lock lock(mutex_);
        // Steps do not open this wait; only release() does.
        released_.wait(lock, [this] { return !held_; });
    }
    switch (end) {
    case End::enrolled:
        return;
    case End::cancelledPrompt:
        throw PrivilegedShell::Cancelled();
    case End::failed:
        throw LauncherError("El portal rechazó la inscripción (HTTP 403).");
    }
}

void ScriptedInstaller::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ScriptedInstaller::step() {
    {
        std::lock_guard lock(mutex_);
        ++steps_;
    }
    released_.notify_all();
}

void ScriptedInstaller::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::vector<std::string> ScriptedInstaller::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

// The application must exist before the first QWidget is made.
void DialogTest::SetUp() {
    viewApplication();
    host = std::make_unique<QWidget>();
    host->resize(480, 640);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
}

// The first drain deletes dismissed dialogs while their host still lives; the second runs what
// destroying the host has posted.
void DialogTest::TearDown() {
    processPending();
    host.reset();
    processPending();
}

std::filesystem::path saveDialogScreenshot(QWidget& widget, const std::string& name) {
    processPending();
    // A stopped spinner draws its first step, so the picture does not depend on timing.
    for (Spinner* spinner : widget.findChildren<Spinner*>()) spinner->stop();
    return saveScreenshot(widget, name);
}

void ViewTest::SetUp() {
    viewApplication();
    ViewModelTest::SetUp();
    clients->launches = {FakeClients::exited(1, "")};
    // The settings are completed before makeModel, which takes them over.
    LauncherViewModel::Settings made = settings();
    made.runningBundle = std::filesystem::path("/Applications/Orvenkast ERP.app");
    made.pcCredentials = pcCredentials;
    makeModel(std::move(made));
}

void ViewTest::TearDown() {
    // The window owns the view, and the view refers to the model, so the window goes before the
    // base class tears the model down. `view` would dangle, so it is cleared too.
    window.reset();
    view = nullptr;
    processPending();
    ViewModelTest::TearDown();
    processPending();
}

DialogFactories dialogsOver(const LauncherViewModel::Settings& settings) {
    return DialogFactories::builtIn(DialogServices{.implementationCheck = settings.implementationCheck,
                                                   .rustDesk = settings.rustDesk,
                                                   .branchChange = settings.branchChange,
                                                   .pcCredentials = settings.pcCredentials,
                                                   .remoteSupportLog = settings.remoteSupportLog});
}

// Reads the model's settings, so it can be called only after SetUp.
MainView::Settings ViewTest::testSettings() const {
    MainView::Settings settings;
    settings.version = "1.2.3";
    settings.dialogs = dialogsOver(model->settings());
    return settings;
}

MainView& ViewTest::showWindow() { return showWindow(testSettings()); }

MainView& ViewTest::showWindow(MainView::Settings settings) {
    window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Orvenkast ERP - Software para gestión empresarial"));
    // Owned by the window through Qt's parent link; `view` only observes it.
    view = new MainView(*model, std::move(settings), window.get());
    window->setCentralWidget(view);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    processPending();
    return *view;
}

void ViewTest::list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected) {
    std::optional<std::string> id;
    // Read before the list is moved away below. An index past the end throws from at().
    if (selected) id = implementations.at(*selected)->id();
    model->setImplementations(std::move(implementations));
    model->setSelection(id);
    processPending();
}

// Setup runs are skipped. An implementation launched twice appears twice.
std::vector<std::string> ViewTest::launched() const {
    std::vector<std::string> names;
    for (const ClientRun& run : clients->runs()) {
        if (!run.setup) names.push_back(run.key.name);
    }
    return names;
}

}  // namespace orvenkast::test
