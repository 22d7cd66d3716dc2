#pragma once
// The launchctl stand-in's model of a launchd job: what a property list
// asks for, and the record of a loaded job under the stand-in's one fixed,
// root-only folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchctl_standin {

namespace fs = std::filesystem;

/// Where loaded jobs are recorded: a folder of root's on the run-time file
/// system. Fixed: the stand-in runs as root with its caller's environment,
/// so no variable may move it.
inline constexpr std::string_view recordsFolder = "/run/orvenkast-launchd";

/// The environment every job and the supervisor itself start with.
inline constexpr std::string_view jobPath = "/usr/bin:/bin:/usr/sbin:/sbin";

/// The keys of a launchd property list that the stand-in honours.
struct JobDescription {
    std::string label;
    fs::path program;                       ///< Program, else ProgramArguments[0]; absolute
    std::vector<std::string> arguments;     ///< ProgramArguments (argv, program name first)
    bool runAtLoad = false;
    /// KeepAlive: true restarts after every end; {SuccessfulExit: b}
    /// restarts after an exit 0 when b, after anything else when !b.
    enum class KeepAlive { never, always, afterSuccess, afterFailure } keepAlive = KeepAlive::never;
    std::chrono::seconds throttleInterval{10};
    std::chrono::seconds exitTimeout{20};
    std::optional<fs::path> standardOutPath;
    std::optional<fs::path> standardErrorPath;
    fs::path workingDirectory = "/";
    std::map<std::string, std::string> environment;  ///< EnvironmentVariables
};

/// Reads a property list file into a job; throws std::runtime_error with
/// the reason (the caller prints it before "Bootstrap failed").
JobDescription readJob(const fs::path& plist);

/// A label that can name a record folder: not empty, not "." or "..", no
/// "/" and no control character.
bool isUsableLabel(std::string_view label);

/// The files of one loaded job: records/<label>/{lock,supervisor,job,runs,plist}.
/// The supervisor holds an exclusive flock on "lock" for as long as it
/// lives; a record whose lock nobody holds is stale.
struct JobRecord {
    fs::path folder;
    fs::path lock() const { return folder / "lock"; }
    fs::path supervisor() const { return folder / "supervisor"; }  ///< its pid
    fs::path job() const { return folder / "job"; }                ///< the running job's pid, or empty
    /// "start <pid> <microseconds since the load>", "exit <n>", "signal <n>" lines.
    fs::path runs() const { return folder / "runs"; }
    fs::path plist() const { return folder / "plist"; }
    fs::path program() const { return folder / "program"; }

    static JobRecord forLabel(std::string_view label) { return JobRecord{fs::path(recordsFolder) / std::string(label)}; }
};

/// Replaces a record file (temporary name, rename).
void writeRecordFile(const fs::path& path, std::string_view content);
/// The content of a small record file ("" when missing).
std::string readRecordFile(const fs::path& path);

/// Runs the job's supervisor in this (already detached) process and never
/// returns. `lockFd` holds the record's lock; `readyFd` is written once and
/// closed when the supervisor is in place.
[[noreturn]] void superviseJob(const JobDescription& job, const JobRecord& record, const fs::path& rootHome,
                               int lockFd, int readyFd);

}  // namespace launchctl_standin
