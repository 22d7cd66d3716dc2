// A restore in a process of its own, for the tests that kill one half-way
// (SIGKILL to it alone, or to its process group with its psql children) and
// check from another process what it left. It leads a process group of its
// own and writes its START/EXITED lines to the data folder's diagnostic log
// (ORVENKAST_HOME, inherited from the test), where the test watches them.
//
//   SnapshotRestoreChild atomic <psql> <port> <database> <dump> <exists 0|1> <lock folder> <snapshots>
//   SnapshotRestoreChild server <psql> <port> <database> <base URL> <implementation> <bearer> <lock folder> <snapshots>
//
// Exit 0 after a restore, 1 with the error on standard error, 2 for a bad
// command line.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Databases/SnapshotService.hpp"

using namespace orvenkast;

int main(int argc, char** argv) {
    ::setpgid(0, 0);
    initializeProcess();
    ProgramDefaults::set(ProgramDefaults{.processLog = &LogFile::launcher(), .remoteSupportLog = nullptr,
                                         .userAgent = "OrvenkastLauncher-macOS/" + AppConfig::appVersion()});
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? "" : arguments[0];
    if (!((mode == "atomic" && arguments.size() == 8) || (mode == "server" && arguments.size() == 9))) {
        std::fputs("usage: SnapshotRestoreChild atomic|server …\n", stderr);
        return 2;
    }
    const auto port = text::toInteger<int>(arguments[2]);
    if (!port) return 2;
    const PostgresClient client(arguments[1], PostgresConnection{*port, std::string(AppConfig::postgresSuperuser),
                                                                 std::string(AppConfig::postgresPassword())});
    SnapshotService::Settings settings = SnapshotService::Settings::builtIn();
    settings.client = client;
    settings.groupedNumber = GroupedNumberFormat::plain();
    settings.lockFolder = arguments[mode == "atomic" ? 6 : 7];
    settings.snapshots = arguments[mode == "atomic" ? 7 : 8];
    settings.availableSpace = [](const std::filesystem::path&) { return std::nullopt; };
    const auto status = [](std::string line) { std::fprintf(stdout, "%s\n", line.c_str()); };
    try {
        if (mode == "atomic") {
            SnapshotService service(settings);
            service.restoreAtomically(client, arguments[3], arguments[4], arguments[5] == "1", status);
        } else {
            const auto base = URL::parse(arguments[4]);
            if (!base) return 2;
            const std::string bearer = arguments[6];
            settings.baseURL = [base = *base](std::string_view, std::string_view) { return base; };
            settings.bearerSource = SnapshotService::BearerSource{
                [bearer](const ImplementationKey&, bool) { return bearer; }, [](const ImplementationKey&) {}};
            SnapshotService service(settings);
            service.restoreFromServer(ImplementationKey{arguments[5], arguments[5], "PROD"}, arguments[3], status);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", errorTypeName(error).c_str(), errorDescription(error).c_str());
        LogFile::flushShared();
        return 1;
    }
    LogFile::flushShared();
    return 0;
}
