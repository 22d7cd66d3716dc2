// The launcher's window:
// - BM_FirstPaintCold/<program> and BM_FirstPaintWarm/<program>: from a
//   process's start to the first paint of its window on the offscreen
//   platform, for the launcher's window (FirstPaintProbe, which makes it as
//   the application does) and for a bare Qt program showing an empty
//   480 × 640 window (BarePaintProbe, linked with Qt Widgets only). Cold:
//   before each run every file that either program reads (the programs,
//   the shared libraries they load, Qt's plugins, the fonts and their
//   caches, the header picture) is dropped from the page cache
//   (posix_fadvise DONTNEED; pages that another running process maps stay).
//   Warm: repeated runs.
// - BM_SelectionKey / BM_ListRebuild: over a list of 200 implementations,
//   one Down or Up through the main window (the selection moves, two rows
//   are restyled and repainted) against one rebuild of the rows.
// Run with QT_QPA_PLATFORM=offscreen (Benchmarks/compare-main-window.sh).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStyle>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Services/ServiceSet.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/Window/ImplementationList.hpp"
#include "Views/Window/MainView.hpp"

namespace {

using namespace orvenkast;
namespace fs = std::filesystem;

std::string programPath(const std::string& program) {
    return program == "launcher" ? std::string(ORVENKAST_FIRST_PAINT_PROBE) : std::string(ORVENKAST_BARE_PAINT_PROBE);
}

/// The shared libraries `ldd` lists for a program.
std::set<std::string> librariesOf(const std::string& program) {
    std::set<std::string> found;
    FILE* pipe = popen(("ldd '" + program + "'").c_str(), "r");
    if (!pipe) return found;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const auto arrow = text.find("=> /");
        if (arrow == std::string::npos) continue;
        const auto end = text.find(" (", arrow);
        found.insert(text.substr(arrow + 3, end - arrow - 3));
    }
    pclose(pipe);
    return found;
}

const std::set<std::string>& filesToDrop() {
    static const std::set<std::string> files = [] {
        std::set<std::string> all;
        for (const std::string program : {"launcher", "bare"}) {
            all.insert(programPath(program));
            for (const auto& library : librariesOf(programPath(program))) all.insert(library);
        }
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/qt6/plugins", "/usr/share/fonts", "/var/cache/fontconfig",
                                   ORVENKAST_APP_RESOURCES}) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                if (it->is_regular_file(error)) all.insert(it->path().string());
            }
        }
        return all;
    }();
    return files;
}

void dropFromPageCache() {
    for (const auto& file : filesToDrop()) {
        const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        close(descriptor);
    }
}

double secondsToRun(const std::string& program) {
    const auto start = std::chrono::steady_clock::now();
    bench::runQuietly({programPath(program)});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FirstPaintCold(benchmark::State& state, std::string program) {
    for (auto _ : state) {
        dropFromPageCache();
        state.SetIterationTime(secondsToRun(program));
    }
}

void BM_FirstPaintWarm(benchmark::State& state, std::string program) {
    secondsToRun(program);
    for (auto _ : state) state.SetIterationTime(secondsToRun(program));
}

// One run per repetition: the medians are the runs' medians.
BENCHMARK_CAPTURE(BM_FirstPaintCold, launcher, std::string("launcher"))
    ->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaintCold, bare, std::string("bare"))
    ->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaintWarm, launcher, std::string("launcher"))
    ->Iterations(1)->Repetitions(31)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaintWarm, bare, std::string("bare"))
    ->Iterations(1)->Repetitions(31)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        const ServiceSet services = ServiceSet::builtIn(mainthread::quitApplication);
        model = std::make_unique<LauncherViewModel>(std::vector<std::string>{"MainWindowBenchmark"},
                                                    LauncherViewModel::Settings::builtIn(services));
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
        const DialogFactories dialogs =
            DialogFactories::builtIn(DialogServices::of(services, model->settings().remoteSupportLog));
        view = new MainView(*model, MainView::Settings::builtIn(dialogs), window.get());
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
