// main() of every benchmark program: the process set-up of our programs and
// the launcher's program defaults (so the code measured logs as it does in
// the launcher), then Google Benchmark.

#include <benchmark/benchmark.h>

#include "Config/AppConfig.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Logging/LogFile.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    orvenkast::ProgramDefaults::set({
        .processLog = &orvenkast::LogFile::launcher(),
        .remoteSupportLog = &orvenkast::LogFile::remoteSupport(),
        .userAgent = "OrvenkastLauncher-macOS/" + orvenkast::AppConfig::appVersion(),
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
