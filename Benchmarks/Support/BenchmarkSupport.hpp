#pragma once
// Helpers of the benchmark programs: the size of the test data, a scratch
// folder, child processes (the reference tools run in the same benchmark
// run), and the process's peak memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvenkast::bench {

/// ORVENKAST_BENCH_BYTES, else `fallback` (CI runs small, the comparison
/// script runs 1 GiB).
std::int64_t dataSize(std::int64_t fallback);
/// ORVENKAST_BENCH_ITERATIONS, else `fallback`.
int iterations(int fallback);

/// A fresh folder below ORVENKAST_BENCH_DIR (else the system's temporary
/// folder), removed at exit.
const std::filesystem::path& scratchDirectory();

/// Writes `size` bytes of varied content (not all zeros) and reads the file
/// once, so the first timed pass finds it in the page cache.
void makeFile(const std::filesystem::path& path, std::int64_t size);

/// Runs a program (searched in PATH) with its output discarded; throws
/// std::runtime_error unless it exits with 0.
void runQuietly(const std::vector<std::string>& arguments);

/// The peak resident memory of this process since the last reset (VmHWM).
double peakResidentMiB();
void resetPeakResident();

}  // namespace orvenkast::bench
