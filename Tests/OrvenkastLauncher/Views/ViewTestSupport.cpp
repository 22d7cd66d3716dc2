#include "ViewTestSupport.hpp"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include "ShellPlatform.hpp"

namespace orvenkast::test {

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

std::shared_ptr<Implementation> makeImplementation(std::string iname, std::string environment, DatabaseMode mode,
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

void ViewTest::SetUp() {
    viewApplication();
    ViewModelTest::SetUp();
    clients->launches = {FakeClients::exited(1, "")};
    LauncherViewModel::Settings made = settings();
    made.runningBundle = std::filesystem::path("/Applications/Orvenkast ERP.app");
    makeModel(std::move(made));
}

void ViewTest::TearDown() {
    window.reset();
    view = nullptr;
    processPending();
    ViewModelTest::TearDown();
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

void ViewTest::list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected) {
    std::optional<std::string> id;
    if (selected) id = implementations.at(*selected)->id();
    model->setImplementations(std::move(implementations));
    model->setSelection(id);
    processPending();
}

std::vector<std::string> ViewTest::launched() const {
    std::vector<std::string> names;
    for (const ClientRun& run : clients->runs()) {
        if (!run.setup) names.push_back(run.key.name);
    }
    return names;
}

}  // namespace orvenkast::test
