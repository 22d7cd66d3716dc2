// main() of every benchmark program: the process set-up of our programs,
// then Google Benchmark.

#include <benchmark/benchmark.h>

#include "Foundation/ProcessSetup.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
