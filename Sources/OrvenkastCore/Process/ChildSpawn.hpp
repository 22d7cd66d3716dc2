#pragma once
// Starting a child process with the hygiene that every child of ours gets:
// ProcessRunner starts its children here, and so do callers that watch the
// child themselves (the ERP client, which outlives the launcher):
// - posix_spawn, no shell and no PATH lookup;
// - every descriptor but 0, 1 and 2 closed in the child, so a child that
//   outlives us holds none of our lock files, sockets or pipes;
// - default signal dispositions and an empty signal mask (we ignore
//   SIGPIPE; our children must not);
// - each standard stream either a descriptor of ours, copied onto it, or
//   the null device.
//
// Nothing here waits for or reaps the child: the caller owns its pid and
// must reap it (waitpid) and signal it only while it has not been reaped.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Config/Environment.hpp"
#include "Foundation/Errors.hpp"

namespace orvenkast {

struct ChildSpawnRequest {
    /// A full path; started as it is.
    std::filesystem::path executable;
    /// The arguments after argv[0] (which is the executable's path).
    std::vector<std::string> arguments;
    /// The child's whole environment; no value: a copy of ours.
    std::optional<Environment> environment;
    /// The child's working folder; no value: ours.
    std::optional<std::filesystem::path> currentDirectory;
    /// Descriptors of ours that become the child's standard input, output
    /// and error (one descriptor may serve two streams); no value: the null
    /// device (read-only for input, write-only for the others). They stay
    /// open in this process and may be close-on-exec.
    std::optional<int> standardInput;
    std::optional<int> standardOutput;
    std::optional<int> standardError;
};

/// The start failure's LauncherError: "No se pudo iniciar el proceso <file
/// name>: <description of errorNumber>".
LauncherError childStartFailure(const std::filesystem::path& executable, int errorNumber);

/// Starts the child and returns its pid at once. Any thread. Throws
/// LauncherError "No se pudo iniciar el proceso <file name>: <description>"
/// when it cannot be started (a missing or non-executable file, a missing
/// working folder, no resources); nothing is left running then.
pid_t spawnChild(const ChildSpawnRequest& request);

}  // namespace orvenkast
