/*
 * Prepares the input of a benchmark and measures around it. Sizes and iteration counts come from
 * the environment or the caller's fallback, and files can go into one scratch folder that lives as
 * long as the process. Failures to create, write or run something are thrown as
 * std::runtime_error, so a benchmark does not go on with missing input. The memory figures come
 * from Linux's /proc: reset the peak before the work, read it after.
 */
#include "Support/BenchmarkSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "Foundation/Text.hpp"

extern char** environ;

namespace orvenkast::bench {

namespace fs = std::filesystem;

namespace {
std::int64_t integerFromEnvironment(const char* name, std::int64_t fallback) {
    const char* value = getenv(name);
    // An unset variable and a text that toInteger rejects both end in the fallback.
    if (!value) return fallback;
    return text::toInteger<std::int64_t>(value).value_or(fallback);
}

struct Scratch {
    Scratch() {
        const char* base = getenv("ORVENKAST_BENCH_DIR");
        // An empty ORVENKAST_BENCH_DIR counts as unset. mkdtemp writes the final name over the
        // X's, so pattern must be writable and afterwards holds the real path.
        std::string pattern = (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                               "orvenkast-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would terminate the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};
}  // namespace

std::int64_t dataSize(std::int64_t fallback) { return integerFromEnvironment("ORVENKAST_BENCH_BYTES", fallback); }
int iterations(int fallback) { return static_cast<int>(integerFromEnvironment("ORVENKAST_BENCH_ITERATIONS", fallback)); }

const fs::path& scratchDirectory() {
    static Scratch scratch;
    return scratch.path;
}

void makeFile(const fs::path& path, std::int64_t size) {
    std::vector<char> block(1 << 20);
    // A fixed seed gives the same bytes in every run. It must not be zero, because this xorshift
    // would then yield only zeros.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& byte : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::int64_t left = size; left > 0;) {
            // The last piece may be shorter: 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB. A size
            // of 0 leaves an empty file.
            const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
            out.write(block.data(), n);
            block[static_cast<std::size_t>(left) % block.size()] ^= 0x5a;  // no two blocks alike
            left -= n;
        }
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // The block above has closed the output by now, so its buffered bytes are in the file before
    // this read.
    std::ifstream in(path, std::ios::binary);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

// Needs at least the program name in arguments. The argv pointers borrow the callers' strings,
// which outlive the call.
void runQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run " + arguments.front());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit code and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments.front() + " failed");
}

double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stod skips the blanks and stops at the unit: "VmHWM: 204800 kB" gives 200.0. Without
        // such a line the result is -1.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return -1;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    // The kernel lowers the peak to the current resident size, not to zero.
    clear << "5";
}

}  // namespace orvenkast::bench
