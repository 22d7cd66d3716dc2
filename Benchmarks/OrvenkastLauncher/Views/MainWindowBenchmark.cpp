// The launcher's window:
// - BM_FirstPaint/<program>: from a process's start to the first paint of
//   its window on the offscreen platform, for a bare Qt program with an
//   empty 480 × 640 window and for the launcher's window (FirstPaintProbe);
//   the first run of each program is also reported alone ("first"), the
//   launcher's first, so that it, not the bare program, meets any file
//   that is not in the page cache yet.
// - BM_SelectionKey / BM_ListRebuild: over a list of 200 implementations,
//   one Down or Up through the main window (the selection moves, two rows
//   are restyled and repainted) against one rebuild of the rows.
// Run with QT_QPA_PLATFORM=offscreen (Benchmarks/compare-main-window.sh).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStyle>
#include <QTest>

#include <chrono>
#include <memory>

#include "Support/BenchmarkSupport.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/ImplementationList.hpp"
#include "Views/MainView.hpp"

namespace {

using namespace orvenkast;

std::string probe() { return std::string(ORVENKAST_FIRST_PAINT_PROBE); }

double secondsToRun(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    bench::runQuietly(arguments);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FirstPaintFirstRun(benchmark::State& state, std::string program) {
    for (auto _ : state) state.SetIterationTime(secondsToRun({probe(), program}));
}

void BM_FirstPaint(benchmark::State& state, std::string program) {
    for (auto _ : state) state.SetIterationTime(secondsToRun({probe(), program}));
}

// The launcher's first run comes first (see above).
BENCHMARK_CAPTURE(BM_FirstPaintFirstRun, launcher, std::string("launcher"))->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaintFirstRun, bare, std::string("bare"))->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, bare, std::string("bare"))->Iterations(20)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FirstPaint, launcher, std::string("launcher"))->Iterations(20)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);

/// One window over 200 implementations, made once for the list benchmarks.
struct ListWindow {
    ListWindow() {
        static int argc = 1;
        static char name[] = "MainWindowBenchmark";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
            QApplication::setStyle(QStringLiteral("Fusion"));
            QApplication::setPalette(QApplication::style()->standardPalette());
        }
        model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"MainWindowBenchmark"});
        for (int i = 0; i < 200; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "IMPL%03d", i);
            auto implementation = std::make_shared<Implementation>(name, std::string(name) + " S.A. de C.V.",
                                                                   "Monterrey", i % 7 == 0 ? "DEV" : "PROD",
                                                                   DatabaseMode(i % 4));
            implementation->setReady(i % 3 != 0);
            implementations.push_back(implementation);
        }
        model->setImplementations(implementations);
        window = std::make_unique<QMainWindow>();
        view = new MainView(*model, MainView::Settings::builtIn(), window.get());
        window->setCentralWidget(view);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) std::abort();
        settle();
    }

    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<LauncherViewModel> model;
    std::vector<std::shared_ptr<Implementation>> implementations;
    std::unique_ptr<QMainWindow> window;
    MainView* view = nullptr;
};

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
        position += down ? 1 : -1;
        QTest::keyClick(handle, down ? Qt::Key_Down : Qt::Key_Up);
        ListWindow::settle();
    }
    if (shown.view->list()->rebuildCount() != builds) state.SkipWithError("a key rebuilt the list");
}
BENCHMARK(BM_SelectionKey)->Iterations(400)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

void BM_ListRebuild(benchmark::State& state) {
    ListWindow& shown = listWindow();
    for (auto _ : state) {
        shown.model->setImplementations(shown.implementations);
        ListWindow::settle();
    }
}
BENCHMARK(BM_ListRebuild)->Iterations(20)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

}  // namespace
