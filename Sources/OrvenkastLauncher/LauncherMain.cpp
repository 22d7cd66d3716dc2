#include "LauncherMain.hpp"

#include <iostream>
#include <string_view>
#include <thread>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Logging/LogFile.hpp"
#include "SelfTest.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"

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

    Paths::ensureBaseDirectories();
    if (selfTest) {
        // The self-test blocks for minutes on downloads and child processes;
        // it runs on a thread of its own and needs nothing of this one.
        int status = 1;
        std::thread worker([&status] { status = SelfTest::run(); });
        worker.join();
        LogFile::flushShared();
        return status;
    }

    if (SelfUpdater::shared().moveToInstalledLocationIfNeeded()) {
        LogFile::flushShared();
        return 0;
    }
    std::cerr << "Esta versión de Orvenkast ERP todavía no tiene ventana; use --self-test para el autodiagnóstico.\n";
    LogFile::flushShared();
    return 2;
}

}  // namespace orvenkast
