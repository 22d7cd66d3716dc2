// The launcher's window: BM_SelectionKey / BM_ListRebuild, over a list of
// 200 implementations, one Down or Up through the main window (the
// selection moves, two rows are restyled and repainted) against one rebuild
// of the rows. Run with QT_QPA_PLATFORM=offscreen
// (Benchmarks/compare-main-window.sh, which also times the first frame).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QStyle>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>

#include "Services/ServiceSet.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/Window/ImplementationList.hpp"
#include "Views/Window/MainView.hpp"

namespace {

using namespace orvenkast;

/// One window over 200 implementations, made once for the list benchmarks.
struct ListWindow {
    ListWindow() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // need static storage and must not be locals of the constructor.
        static int argc = 1;
        static char name[] = "MainWindowBenchmark";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) {
            // Deliberately without an owner: the window of listWindow() is destroyed during exit,
            // and widgets need the application object to exist until then.
            new QApplication(argc, argv);
            QApplication::setStyle(QStringLiteral("Fusion"));
            QApplication::setPalette(QApplication::style()->standardPalette());
        }
        const ServiceSet services = ServiceSet::builtIn(mainthread::quitApplication);
        model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"MainWindowBenchmark"},
                                                    LauncherViewModel::Settings::builtIn(services));
        for (int i = 0; i < 200; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "IMPL%03d", i);
            auto implementation = std::make_shared<Implementation>(name, std::string(name) + " S.A. de C.V.",
                                                                   "Monterrey", i % 7 == 0 ? "DEV" : "PROD",
                                                                   DatabaseMode(i % 4));
            // The remainders mix the rows: row 0 is DEV, not ready, mode 0; row 7 is DEV, ready,
            // mode 3; row 8 is PROD, ready, mode 0.
            implementation->setReady(i % 3 != 0);
            implementations.push_back(implementation);
        }
        model->setImplementations(implementations);
        window = std::make_unique<QMainWindow>();
        const DialogFactories dialogs =
            DialogFactories::builtIn(DialogServices::of(services, model->settings().remoteSupportLog));
        view = new MainView(*model, MainView::Settings::builtIn(dialogs), window.get());
        window->setCentralWidget(view);
        window->show();
        // Keys are sent to the native window, so nothing is measured unless it really came up.
        if (!QTest::qWaitForWindowExposed(window.get())) std::abort();
        settle();
    }

    // Delivers posted events first, then handles what is pending, and returns without waiting for
    // more. Called inside the timed loops, it charges deferred layout and repaint work to the step
    // that caused it.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<LauncherViewModel> model;
    std::vector<std::shared_ptr<Implementation>> implementations;
    // Declared after model, so it is destroyed first, and the view goes while the model it was
    // built on still exists.
    std::unique_ptr<QMainWindow> window;
    // Owned by window, which deletes its central widget.
    MainView* view = nullptr;
};

// Built at the first call. Both benchmarks call it before their loop, so the set-up stays out of
// the times.
ListWindow& listWindow() {
    static ListWindow window;
    return window;
}

void BM_SelectionKey(benchmark::State& state) {
    ListWindow& shown = listWindow();
    QWindow* handle = shown.window->windowHandle();
    int position = -1;
    bool down = true;
    const int builds = shown.view->list()->rebuildCount();
    for (auto _ : state) {
        // Down to the last row, then Up to the first, and again.
        if (down && position == 199) down = false;
        if (!down && position == 0) down = true;
        // In 400 iterations, 200 Downs take position from -1 to 199, 199 Ups bring it back to 0,
        // and the last Down leaves it at 1.
        position += down ? 1 : -1;
        QTest::keyClick(handle, down ? Qt::Key_Down : Qt::Key_Up);
        ListWindow::settle();
    }
    // The time stands for a selection move only if no rows were rebuilt, so a changed count turns
    // the result into an error.
    if (shown.view->list()->rebuildCount() != builds) state.SkipWithError("a key rebuilt the list");
}
BENCHMARK(BM_SelectionKey)->Iterations(400)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

void BM_ListRebuild(benchmark::State& state) {
    ListWindow& shown = listWindow();
    for (auto _ : state) {
        // Hands over the same shared objects every time, so creating implementations is not part
        // of the time.
        shown.model->setImplementations(shown.implementations);
        ListWindow::settle();
    }
}
BENCHMARK(BM_ListRebuild)->Iterations(20)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

}  // namespace
