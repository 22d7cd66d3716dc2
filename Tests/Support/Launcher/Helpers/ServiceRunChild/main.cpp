// A sync of the ERP client's files, or saves of the implementation list
// without end, in a process of its own, for the tests that kill one half-way
// (SIGKILL) and check what the next run, in the test's process, leaves. The
// data folder is the test's (ORVENKAST_HOME, inherited).
//
//   ServiceRunChild sync <ERP base URL>   one sync of "acme" (PROD) against it
//   ServiceRunChild saves <root>          saves of a one-entry list in <root>
//                                         until it is killed
//
// Exit 0 after a sync, 1 with the error on standard error, 2 for a bad
// command line.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/URL.hpp"
#include "Logging/LogFile.hpp"
#include "Models/Implementation.hpp"
#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Registry/ImplementationStore.hpp"

using namespace orvenkast;

int main(int argc, char** argv) {
    initializeProcess();
    ProgramDefaults::set(ProgramDefaults{.processLog = &LogFile::launcher(), .remoteSupportLog = nullptr,
                                         .userAgent = "OrvenkastLauncher-macOS/" + AppConfig::appVersion()});
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 2 || (arguments[0] != "sync" && arguments[0] != "saves")) {
        std::fputs("usage: ServiceRunChild sync <ERP base URL> | saves <root>\n", stderr);
        return 2;
    }
    try {
        if (arguments[0] == "sync") {
            const auto base = URL::parse(arguments[1]);
            if (!base) return 2;
            ApplicationFiles::Settings settings = ApplicationFiles::Settings::builtIn();
            settings.baseURL = [base = *base](std::string_view, std::string_view) { return base; };
            const ApplicationFiles files(settings);
            files.sync(ImplementationKey{"acme", "Acme S.A.", "PROD"},
                       [](std::string line) { std::fprintf(stdout, "%s\n", line.c_str()); });
        } else {
            ImplementationStore::Settings settings;
            settings.root = arguments[1];
            const ImplementationStore store(settings);
            const ImplementationStore::List list{
                std::make_shared<Implementation>("acme", "Acme S.A.", "", "PROD", DatabaseMode::managedPostgres)};
            for (;;) store.save(list);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", errorTypeName(error).c_str(), errorDescription(error).c_str());
        LogFile::flushShared();
        return 1;
    }
    LogFile::flushShared();
    return 0;
}
