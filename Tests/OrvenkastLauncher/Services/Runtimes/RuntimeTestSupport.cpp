/*
 * Simulates a PostgreSQL installation with shell scripts that record each call and can answer by
 * fake time. The temporary directory is the shared channel: FakeClock writes the seconds to its
 * `now` file, the scripts read that file and write calls.log and the .args files, and calls() and
 * arguments() parse those back. LiveProcess adds real child processes with real pids, while the
 * free functions read the launcher's log and unpack a StageError.
 */
#include "RuntimeTestSupport.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"

extern char** environ;

namespace orvenkast::test {

namespace fs = std::filesystem;

// The file must hold a number before the first sleep, because the scripts read it on every start.
FakeClock::FakeClock(fs::path secondsFile) : file_(std::move(secondsFile)) { writeFile(file_, "0"); }

void FakeClock::sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const {
    // One lock covers both the advance and the write, so two threads sleeping at once cannot leave
    // the earlier second in the file.
    std::lock_guard lock(fileMutex_);
    ManualClock::sleep(duration, stop);
    writeFile(file_, text::fromInteger(seconds()));
}

long long FakeClock::seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
}

FakeInstallation::FakeInstallation()
    : root_(directory_.path() / "postgres"), clock_(std::make_shared<FakeClock>(directory_.path() / "now")) {
    fs::create_directories(root_);
}

void FakeInstallation::writeTool(std::string_view name, std::string_view body) {
    const fs::path tool = root_ / "pgsql" / "bin" / std::string(name);
    const std::string folder = directory_.path().string();
    std::string script = "#!/bin/sh\n";
    // calls.log is appended to and keeps the order of calls, while .args is overwritten and holds
    // the last call's arguments. `now` is set ahead of the body, which can therefore test $now.
    script += "echo " + std::string(name) + " >> '" + folder + "/calls.log'\n";
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + folder + "/" + std::string(name) + ".args'\n";
    script += "now=$(cat '" + folder + "/now')\n";
    script += std::string(body) + "\n";
    writeFile(tool, script);
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

void FakeInstallation::installAll() {
    for (const char* tool : {"pg_ctl", "postgres", "initdb", "pg_isready", "psql", "pg_dump"}) writeTool(tool, "exit 0");
    writeFile(root_ / "pgsql" / "share" / "postgresql" / "postgres.bki", "bki\n");
}

void FakeInstallation::initialiseCluster() { writeFile(data() / "PG_VERSION", "15\n"); }

ManagedPostgres::Settings FakeInstallation::settings() const {
    ManagedPostgres::Settings settings = ManagedPostgres::Settings::builtIn();
    settings.root = root_;
    settings.temporaryDirectory = directory_.path() / "tmp";
    fs::create_directories(settings.temporaryDirectory);
    settings.clock = clock_;
    return settings;
}

std::vector<std::string> FakeInstallation::calls() const {
    std::vector<std::string> lines;
    for (auto& line : text::split(readFile(directory_.path() / "calls.log"), "\n")) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> FakeInstallation::arguments(std::string_view tool) const {
    std::vector<std::string> lines = text::split(readFile(directory_.path() / (std::string(tool) + ".args")), "\n");
    // Drops just the piece after the final line break: the arguments `-o` and an empty string are
    // stored as "-o\n\n", and the empty argument survives.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

LiveProcess::LiveProcess(const fs::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{executable.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so `all` must stay unchanged until the spawn returns.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + executable.string());
    }
}

LiveProcess::~LiveProcess() {
    // kill with -1 would signal every process this user may signal, so an unset pid has to stop
    // here.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the child so that no zombie is left; a wait interrupted by a signal is
    // repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::unique_ptr<LiveProcess> LiveProcess::sleepingCopy(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    return std::make_unique<LiveProcess>(path, std::vector<std::string>{"600"});
}

std::vector<std::string> diagnosticLines() {
    LogFile::launcher().flush();
    return text::split(readFile(LogFile::launcher().path()), "\n");
}

std::size_t diagnosticCount(std::string_view fragment) {
    std::size_t count = 0;
    for (const auto& line : diagnosticLines()) {
        if (line.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

StageFailure stageFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StageError& error) {
        return StageFailure{error.stage(), errorDescription(error.underlying()), error.underlying()};
    } catch (const std::exception& error) {
        // Records a non-fatal failure, so the caller goes on with an empty StageFailure. Something
        // thrown that is not a std::exception passes through.
        ADD_FAILURE() << "not a StageError: " << errorDescription(error);
        return {};
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

}  // namespace orvenkast::test
