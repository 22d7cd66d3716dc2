/*
 * Starts the ERP client as a Java child process, follows it for a limited time and reports how it
 * ended. Branch set-up and normal launch share the same path: `start` gives the client a new log
 * and spawns it, then `waitFor` polls for its end. A set-up that outlasts its limit is ended,
 * while a launch that outlasts its window counts as running. For a client that ended in time,
 * `termination` decodes the wait status and `summarize` picks one line of the log. A wait status
 * can be collected only once, so a pid must not be signalled or waited for afterwards.
 */
#include "Services/Client/JavaClient.hpp"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "Config/Paths.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ChildSpawn.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view operationName = "Cliente ERP";
// Counted in characters as the user sees them, not bytes, so "ñ" counts as one.
constexpr std::size_t summaryCharacterLimit = 180;
// 1,048,576 bytes: bounds the memory that a log without line breaks can take.
constexpr std::size_t keptLineBytes = 1 << 20;

std::string pidText(pid_t pid) { return text::fromInteger(static_cast<long>(pid)); }

bool isFile(const fs::path& path) {
    // With the error code a path that can't be examined gives false instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// One line of the log as the summary's pass sees it: its first MiB kept,
// the rest only searched for the two words (with an overlap, so a word cut
// by a read is still found).
class LineScan {
public:
    // May be called several times for one line, as a line can span reads. Once the kept part is
    // full, later pieces are only searched, and `overflow_` stays set until `clear`.
    void append(std::string_view piece) {
        if (!overflow_) {
            const std::size_t room = keptLineBytes - kept_.size();
            if (piece.size() <= room) {
                kept_.append(piece);
                return;
            }
            kept_.append(piece.substr(0, room));
            piece.remove_prefix(room);
            overflow_ = true;
            // The search of the rest starts with the last 8 kept bytes: if these end in "Excep"
            // and the rest begins with "tion", the window still holds "Exception".
            carry_ = kept_.substr(kept_.size() - std::min<std::size_t>(kept_.size(), overlap));
        }
        std::string window = carry_;
        window.append(piece);
        if (hasWord(window)) wordInRest_ = true;
        // Taken from the window, not from the piece, so a word spread over several very short
        // pieces is found too.
        carry_ = window.substr(window.size() - std::min<std::size_t>(window.size(), overlap));
    }

    const std::string& kept() const { return kept_; }
    bool wordInRest() const { return wordInRest_; }

    void clear() {
        kept_.clear();
        carry_.clear();
        overflow_ = false;
        wordInRest_ = false;
    }

    static bool hasWord(std::string_view text) {
        return text.find("Exception") != std::string_view::npos || text.find("Error") != std::string_view::npos;
    }

private:
    static constexpr std::size_t overlap = 8;  // "Exception" less one
    std::string kept_;
    std::string carry_;
    bool overflow_ = false;
    bool wordInRest_ = false;
};

// What the pass keeps: the three candidates, never the whole log.
struct SummaryCandidates {
    std::optional<std::string> lastCausedBy;
    std::optional<std::string> firstWithWord;
    std::optional<std::string> lastLine;

    void take(const LineScan& line) {
        // Cleaned first, because the cut after 1 MiB can split a multi-byte character and the
        // client may write bytes that are not UTF-8.
        std::string trimmed = textRules::trimBlanksAndTabs(text::sanitizeUTF8(line.kept()));
        if (trimmed.empty()) return;
        // Overwritten each time: Java prints nested causes from the outside in, so the last one is
        // nearest to the root of the failure.
        if (trimmed.starts_with("Caused by:")) lastCausedBy = trimmed;
        // Set once, so the first error wins over those that follow it. The match is
        // case-sensitive: "error" alone does not count.
        if (!firstWithWord && (line.wordInRest() || LineScan::hasWord(trimmed))) firstWithWord = trimmed;
        lastLine = std::move(trimmed);
    }

    std::string chosen() const {
        if (lastCausedBy) return *lastCausedBy;
        if (firstWithWord) return *firstWithWord;
        return lastLine.value_or("");
    }
};

}  // namespace

JavaClient::Settings JavaClient::Settings::builtIn() {
    Settings settings;
    settings.javaExecutable = JavaRuntime::shared().executable();
    settings.logsFolder = Paths::logs();
    // Outside a bundle the folder stays unset, and `arguments` then leaves out the agent and the
    // icon.
    if (const auto bundle = bundle::mainBundlePath()) settings.resourcesFolder = *bundle / "Contents" / "Resources";
    settings.erpFolder = [](std::string_view environment) { return Paths::erpFolder(environment); };
    settings.clock = Clock::system();
    return settings;
}

JavaClient::JavaClient(Settings settings) : settings_(std::move(settings)) {
    if (!settings_.clock) settings_.clock = Clock::system();
}

fs::path JavaClient::logFile(const ImplementationKey& implementation) const {
    // The name becomes part of a path, so a separator in it could place the log outside the logs
    // folder. `start` asks for this path first, so a bad name fails before anything is created.
    if (!Paths::isSafeNameComponent(implementation.name)) throw LauncherError("Nombre de implementación inválido.");
    return settings_.logsFolder / (implementation.name + "-client.log");
}

std::vector<std::string> JavaClient::arguments(const Run& run) const {
    std::vector<std::string> arguments{"-Xdock:name=Orvenkast ERP"};
    if (settings_.resourcesFolder) {
        const fs::path agent = *settings_.resourcesFolder / agentResource;
        const fs::path icon = *settings_.resourcesFolder / iconResource;
        if (isFile(agent)) arguments.push_back("-javaagent:" + agent.string());
        if (isFile(icon)) arguments.push_back("-Xdock:icon=" + icon.string());
    }
    // Options for the Java runtime must stand before "-jar"; whatever follows the jar's path is
    // passed to the client, here the implementation's name.
    arguments.insert(arguments.end(), {"-jar", run.jar.string(), run.implementation.name});
    return arguments;
}

// Later sources win: base, then the run's own values, then `extra`. So the "1" that
// `runBranchSetup` passes replaces any value the run has for that variable.
Environment JavaClient::environment(const Run& run, const Environment& extra) const {
    Environment merged = settings_.baseEnvironment ? *settings_.baseEnvironment : processEnvironment();
    for (const auto& [name, value] : run.environment) merged[name] = value;
    for (const auto& [name, value] : extra) merged[name] = value;
    return merged;
}

JavaClient::Started JavaClient::start(const Run& run, const Environment& extra) const {
    const fs::path log = logFile(run.implementation);
    std::error_code error;
    fs::create_directories(settings_.logsFolder, error);
    if (error) throw FileError(error, settings_.logsFolder);

    // A new file renamed over the old one: a client still running from an
    // earlier start keeps its own file instead of writing at its old
    // offsets into this one.
    const fs::path fresh = settings_.logsFolder / ("." + log.filename().string() + "." + makeUUID() + ".tmp");
    // The descriptor follows the file, not its name, so after the rename it writes to the final
    // log.
    UniqueFd output = createExclusive(fresh, 0600);
    ScopedRemoval removeFresh(fresh);
    if (::rename(fresh.c_str(), log.c_str()) != 0) throw FileError(std::error_code(errno, std::generic_category()), log);
    // After the rename the temporary name is gone, so there is nothing left to remove.
    removeFresh.dismiss();

    const auto arguments = this->arguments(run);
    if (std::none_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.starts_with("-javaagent:"); })) {
        diag("Falta orvenkast-macos-agent.jar: el cliente puede no abrir su ventana en macOS.");
    }

    ChildSpawnRequest request;
    request.executable = settings_.javaExecutable;
    request.arguments = arguments;
    request.environment = environment(run, extra);
    request.currentDirectory = settings_.erpFolder(run.implementation.environment);
    // Both streams go to the same open file, so they share one write position and don't overwrite
    // each other.
    request.standardOutput = output.get();
    request.standardError = output.get();
    const pid_t pid = spawnChild(request);
    diag("START " + std::string(operationName) + " " + text::quotedForMessage(run.implementation.name) +
         (extra.empty() ? "" : " (configuración de sucursal)") + ": pid=" + pidText(pid));
    return Started{pid};
}

// Returns the raw wait status, or none when the limit passes first; a returned status means the
// child is reaped. A stop request leaves through the sleep as an exception, with the child still
// running and not reaped.
std::optional<int> JavaClient::waitFor(pid_t pid, std::chrono::milliseconds limit, std::stop_token stop) const {
    const auto deadline = settings_.clock->now() + limit;
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // Checked before the deadline, so a child that ended during the last sleep is still seen,
        // and a limit of zero still gets one check.
        if (reaped == pid) return status;
        if (reaped < 0 && errno != EINTR) {
            throw LauncherError("No se pudo seguir el proceso del cliente ERP: " + describeSystemError(errno));
        }
        const auto now = settings_.clock->now();
        if (now >= deadline) return std::nullopt;
        // Never sleeps past the deadline: with 30 ms left and a longer poll interval, it sleeps 30
        // ms.
        settings_.clock->sleep(std::min<std::chrono::steady_clock::duration>(settings_.pollInterval, deadline - now),
                               stop);
    }
}

void JavaClient::terminate(pid_t pid) const {
    diag("TIMEOUT " + std::string(operationName) + " pid=" + pidText(pid));
    ::kill(pid, SIGTERM);
    std::optional<int> ended;
    try {
        // Uses an empty stop token, as the caller's may already be stopped and would cut the grace
        // period short.
        ended = waitFor(pid, settings_.terminationGrace, {});
    } catch (...) {
        // No way left to watch it: end it for sure below.
    }
    // The child is already reaped, so its pid may belong to another process and must not get the
    // SIGKILL.
    if (ended) return;
    ::kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so it does not stay behind as a zombie; only an
    // interrupted call is repeated.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

JavaClient::Termination JavaClient::termination(pid_t pid, int waitStatus) const {
    Termination result;
    if (WIFSIGNALED(waitStatus)) {
        result = Termination{WTERMSIG(waitStatus), true};
        diag("EXITED " + std::string(operationName) + " pid=" + pidText(pid) + " signal=" + text::fromInteger(result.code));
    } else {
        // An exit with code 1 gives code 1 and false, while an end by SIGTERM takes the branch
        // above and gives 15 and true.
        result = Termination{WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : waitStatus, false};
        diag("EXITED " + std::string(operationName) + " pid=" + pidText(pid) + " code=" + text::fromInteger(result.code));
    }
    return result;
}

JavaClient::SetupResult JavaClient::runBranchSetup(const Run& run, std::chrono::milliseconds timeout,
                                                   std::stop_token stop) const {
    const Started child = start(run, {{std::string(branchSetupVariable), "1"}});
    std::optional<int> ended;
    try {
        ended = waitFor(child.pid, timeout, stop);
    } catch (...) {
        // The client must not outlive a cancelled set-up, so it is ended before the exception goes
        // on.
        terminate(child.pid);
        throw;
    }
    if (!ended) {
        terminate(child.pid);
        // No termination marks the timeout; the log is not read in this case.
        return SetupResult{std::nullopt, ""};
    }
    const Termination status = termination(child.pid, *ended);
    return SetupResult{status, summarize(logFile(run.implementation))};
}

JavaClient::LaunchResult JavaClient::launch(const Run& run, std::chrono::milliseconds startupWindow) const {
    const Started child = start(run, {});
    // No stop token: a launch, once begun, is watched for its whole window.
    const auto ended = waitFor(child.pid, startupWindow, {});
    if (!ended) {
        diag("RUNNING " + std::string(operationName) + " pid=" + pidText(child.pid));
        // The client is left running and not reaped, so its pid stays valid for whoever follows
        // it.
        return LaunchResult{LaunchResult::Running{child.pid}};
    }
    const Termination status = termination(child.pid, *ended);
    return LaunchResult{LaunchResult::Exited{status, summarize(logFile(run.implementation))}};
}

// Reads the log in one pass and returns, in order of preference, the last "Caused by:" line, the
// first line with "Exception" or "Error", or the last line that is not blank. Gives "" when the
// log can't be opened or read, or holds only blanks.
std::string JavaClient::summarize(const fs::path& log) {
    const UniqueFd fd = openRegularFileForReading(log);
    if (!fd) return "";
    SummaryCandidates candidates;
    LineScan line;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return "";
        if (count == 0) break;
        std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
        for (auto end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n')) {
            line.append(piece.substr(0, end));
            candidates.take(line);
            line.clear();
            piece.remove_prefix(end + 1);
        }
        // The piece's unfinished end stays in `line` and is completed by the next read.
        line.append(piece);
    }
    // Covers a last line without a line break; after a final line break `line` is empty and is
    // ignored.
    candidates.take(line);

    const std::string chosen = candidates.chosen();
    if (textRules::userPerceivedCharacterCount(chosen) <= summaryCharacterLimit) return chosen;
    // A line of 200 characters becomes its first 180 and the ellipsis, 181 in all.
    return textRules::prefixUserPerceivedCharacters(chosen, summaryCharacterLimit) + "…";
}

}  // namespace orvenkast
