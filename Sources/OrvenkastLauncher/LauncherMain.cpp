#include "LauncherMain.hpp"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "LauncherAppDelegate.hpp"
#include "Logging/LogFile.hpp"
#include "SelfTest.hpp"
#include "ShellPlatform.hpp"
#include "ViewModel/MainThread.hpp"

namespace orvenkast {

ProgramDefaults LauncherMain::programDefaults() {
    return ProgramDefaults{
        .processLog = &LogFile::launcher(),
        .remoteSupportLog = &LogFile::remoteSupport(),
        .userAgent = "OrvenkastLauncher-macOS/" + AppConfig::appVersion(),
    };
}

int LauncherMain::main(int argc, char** argv) {
    ProgramDefaults::set(programDefaults());
    if (const auto& urls = AppConfig::current(); urls.downloadBaseOverridden) {
        LogFile::selfUpdate().write("Origen de actualizaciones tomado de ORVENKAST_DOWNLOAD_BASE_URL: " +
                                    urls.downloadBaseURL.absoluteString());
    }

    bool selfTest = false;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--self-test") selfTest = true;
    }

    if (selfTest) {
        Paths::ensureBaseDirectories();
        // The self-test blocks for minutes on downloads and child processes;
        // it runs on a thread of its own and needs nothing of this one.
        int status = 1;
        std::thread worker([&status] { status = SelfTest::run(); });
        worker.join();
        LogFile::flushShared();
        return status;
    }

    const std::vector<std::string> arguments(argv, argv + argc);
    // What the window's first frame needs loads beside the main thread's
    // own start: the application object's connection to the display, the
    // event loop's first turn. The loaders end before the window is made
    // (and, should anything throw first, when they go out of scope).
    std::jthread fontConfiguration = shell::startLoadingFontConfiguration();
    QApplication application(argc, argv);
    // Qt's bus connection needs the application object to exist: made
    // earlier, it may lose its signals or wait on a half-built object.
    std::jthread sessionBus = shell::startConnectingSessionBus();
    // The application object set the C locale from the environment; nothing
    // of ours reads it, and numbers stay as C writes them for what we link.
    std::setlocale(LC_NUMERIC, "C");
    shell::applyLightAppearance(application);
    std::jthread imagePlugins = shell::startLoadingImagePlugins();
    const auto joinLoaders = [&fontConfiguration, &sessionBus, &imagePlugins] {
        for (std::jthread* loader : {&fontConfiguration, &sessionBus, &imagePlugins}) {
            if (loader->joinable()) loader->join();
        }
    };

    LauncherAppDelegate delegate(LauncherAppDelegate::Settings::builtIn(arguments));
    // Posted first, so it runs just before the delegate's window set-up.
    QTimer::singleShot(0, &application, joinLoaders);
    delegate.scheduleFinishLaunching();
    application.exec();
    // A quit closed the door already; a closed window or a hand-over may
    // not have: endProcess does it, stops the workers and flushes the logs.
    mainthread::endProcess(0, std::chrono::seconds(3));
}

}  // namespace orvenkast
