#include "ViewTestSupport.hpp"

#include <QElapsedTimer>
#include <QStyle>
#include <QThread>

#include "Foundation/Errors.hpp"
#include "Logging/LogFile.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Services/Registry/ImplementationStore.hpp"
#include "Views/Spinner.hpp"

namespace orvenkast::test {

QApplication& viewApplication() {
    static int argc = 1;
    static char name[] = "LauncherViewTests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* made = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
        return made;
    }();
    return *application;
}

bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void processFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void processPending() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::optional<std::filesystem::path> FakeServices::Files::jar(const ImplementationKey& key) const {
    std::lock_guard lock(mutex);
    jarLookups.push_back(key.name);
    return std::nullopt;
}

ApplicationFiles::Outcome FakeServices::Files::sync(const ImplementationKey&, const StatusCallback&,
                                                    std::stop_token) const {
    return ApplicationFiles::Outcome{};
}

std::vector<std::string> FakeServices::Files::lookups() const {
    std::lock_guard lock(mutex);
    return jarLookups;
}

void FakeServices::Migration::migrate(const ImplementationKey& key, MigrationSource,
                                      const std::optional<std::filesystem::path>&, const std::string&,
                                      const StatusCallback&, std::stop_token) {
    std::lock_guard lock(mutex);
    migrations.push_back(key);
}

void FakeServices::Migration::saveManualConnection(const ImplementationKey& key, const ManualPostgresConnection&) {
    std::lock_guard lock(mutex);
    manualSaves.push_back(key);
}

PcCredentialService::Status FakeServices::PcCredentials::poll(const ImplementationKey& key) {
    std::unique_lock lock(mutex);
    polls.push_back(Poll{std::chrono::steady_clock::now(), key});
    released.wait(lock, [this] { return !holdPolls; });
    if (pollAnswers.empty()) return PcCredentialService::Status::pending();
    PcCredentialService::Status answer = pollAnswers.front();
    pollAnswers.pop_front();
    return answer;
}

PcCredentialService::CodeResult FakeServices::PcCredentials::enroll(const ImplementationKey&, const std::string& code) {
    std::lock_guard lock(mutex);
    codes.push_back(code);
    if (enrollAnswers.empty()) return PcCredentialService::CodeResult::failed("El código no es válido.");
    PcCredentialService::CodeResult answer = enrollAnswers.front();
    enrollAnswers.pop_front();
    return answer;
}

std::string FakeServices::PcCredentials::fingerprintDisplay() {
    std::lock_guard lock(mutex);
    return fingerprint;
}

void FakeServices::PcCredentials::queuePoll(PcCredentialService::Status status) {
    std::lock_guard lock(mutex);
    pollAnswers.push_back(std::move(status));
}

void FakeServices::PcCredentials::queueEnroll(PcCredentialService::CodeResult result) {
    std::lock_guard lock(mutex);
    enrollAnswers.push_back(std::move(result));
}

void FakeServices::PcCredentials::hold() {
    std::lock_guard lock(mutex);
    holdPolls = true;
}

void FakeServices::PcCredentials::releasePolls() {
    {
        std::lock_guard lock(mutex);
        holdPolls = false;
    }
    released.notify_all();
}

std::vector<FakeServices::PcCredentials::Poll> FakeServices::PcCredentials::pollCalls() const {
    std::lock_guard lock(mutex);
    return polls;
}

std::vector<std::string> FakeServices::PcCredentials::enrolledCodes() const {
    std::lock_guard lock(mutex);
    return codes;
}

std::size_t FakeServices::Migration::manualSaveCount() {
    std::lock_guard lock(mutex);
    return manualSaves.size();
}

LauncherViewModel::Settings FakeServices::settings() {
    LauncherViewModel::Settings settings;
    settings.store = std::make_shared<const ImplementationStore>(ImplementationStore::Settings::builtIn());
    settings.applicationFiles = files;
    settings.javaRuntime = java;
    settings.managedPostgres = postgres;
    settings.selfUpdater = updater;
    settings.rustDesk = rustDesk;
    settings.migration = migration;
    settings.pcCredentials = pcCredentials;
    settings.branchChange = branchChange;
    settings.erpAddress = [](std::string_view, std::string_view) {
        // A closed loopback port: nothing in these tests talks to a server.
        return ErpAddress::Resolution{URL::fromTrusted("http://127.0.0.1:9/"), ErpAddress::Source::nameDoesNotExist};
    };
    settings.desktopAlias = [](const std::filesystem::path&) {};
    settings.runningBundle = std::filesystem::path("/Applications/Orvenkast ERP.app");
    settings.quit = [this] { ++quits; };
    settings.home = std::filesystem::path(getenv("ORVENKAST_HOME"));
    settings.timer = mainthread::qtTimer();
    settings.createBaseDirectories = [] {};
    settings.diagnosticLog = &LogFile::launcher();
    settings.updateLog = &LogFile::selfUpdate();
    settings.remoteSupportLog = &LogFile::remoteSupport();
    return settings;
}

void ScriptedInstaller::enroll(const std::string& token, const StatusCallback& status, std::stop_token) {
    {
        std::lock_guard lock(mutex_);
        tokens_.push_back(token);
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        status(lines[index]);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this, index] { return !held_ || steps_ > index; });
    }
    {
        std::unique_lock lock(mutex_);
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

std::shared_ptr<Implementation> implementation(std::string iname, std::string environment, DatabaseMode mode,
                                               bool ready, std::string enterprise) {
    if (enterprise.empty()) enterprise = iname + " S.A. de C.V.";
    auto made = std::make_shared<Implementation>(std::move(iname), std::move(enterprise), "Monterrey",
                                                 std::move(environment), mode);
    made->setReady(ready);
    return made;
}

QColor pixel(QWidget& widget, QPoint at) {
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
}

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

}  // namespace orvenkast::test

#include <QTest>

namespace orvenkast::test {

void ViewTest::SetUp() {
    viewApplication();
    model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"OrvenkastLauncher"}, services.settings());
}

void ViewTest::TearDown() {
    window.reset();
    view = nullptr;
    processPending();
    // Work started by the test (a start, an add) may still come back.
    processUntil([this] { return !model->isBusy(); }, std::chrono::seconds(5));
    processPending();
    model.reset();
    processPending();
}

MainView::Settings ViewTest::testSettings() {
    MainView::Settings settings;
    settings.version = "1.2.3";
    settings.dialogs = DialogFactories::builtIn();
    return settings;
}

MainView& ViewTest::showWindow(MainView::Settings settings) {
    window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Orvenkast ERP - Software para gestión empresarial"));
    view = new MainView(*model, std::move(settings), window.get());
    window->setCentralWidget(view);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    processPending();
    return *view;
}

void DialogTest::SetUp() {
    viewApplication();
    host = std::make_unique<QWidget>();
    host->resize(480, 640);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
}

void DialogTest::TearDown() {
    processPending();
    host.reset();
    processPending();
}

std::filesystem::path saveDialogScreenshot(QWidget& widget, const std::string& name) {
    processPending();
    for (Spinner* spinner : widget.findChildren<Spinner*>()) spinner->stop();
    return saveScreenshot(widget, name);
}

void ViewTest::list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected) {
    std::optional<std::string> id;
    if (selected) id = implementations.at(*selected)->id();
    model->setImplementations(std::move(implementations));
    model->setSelection(id);
}

}  // namespace orvenkast::test
