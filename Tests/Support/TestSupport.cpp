#include "Support/TestSupport.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Erp/ErpAddress.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"

extern char** environ;

namespace orvenkast::test {
namespace {
// Shared by all threads; fetch_add hands out each number once, so directories made at the same
// moment get different names (tmp-0, tmp-1, ...).
std::atomic<int> counter{0};
}

// Returns the one mutable path, built at the first call, so static initialization order does not
// matter. The test main declares this function itself; other code reads the same object through
// the const `scratchDirectory`.
std::filesystem::path& scratchStorage() {
    static std::filesystem::path path;
    return path;
}

const std::filesystem::path& scratchDirectory() { return scratchStorage(); }

TemporaryDirectory::TemporaryDirectory() {
    path_ = scratchDirectory() / ("tmp-" + text::fromInteger(counter.fetch_add(1)));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing, which in a destructor would
    // end the process.
    std::filesystem::remove_all(path_, error);
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given, and trunc drops what an earlier file of that name
    // held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int fileMode(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link reports its own mode and not its target's.
    // The mask 07777 keeps the set-id and sticky bits along with the nine permission bits.
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

std::filesystem::path helperProgram(std::string_view name) {
    return std::filesystem::path(ORVENKAST_TEST_HELPERS_DIR) / std::string(name);
}

std::filesystem::path standInProgram(std::string_view name) {
    return std::filesystem::path(ORVENKAST_STANDINS_DIR) / std::string(name);
}

ToolTable standInTools() { return ToolTable::standIns(ORVENKAST_STANDINS_DIR); }

std::filesystem::path postgresPackageFixture() { return std::filesystem::path(ORVENKAST_POSTGRES_FIXTURE); }
std::filesystem::path javaPackageFixture() { return std::filesystem::path(ORVENKAST_JAVA_FIXTURE); }

std::filesystem::path rustDeskImageFixtures() { return std::filesystem::path(ORVENKAST_RUSTDESK_FIXTURES); }
std::filesystem::path appBundle() { return std::filesystem::path(ORVENKAST_APP_BUNDLE); }

std::filesystem::path sourceDirectory() { return std::filesystem::path(ORVENKAST_SOURCE_DIR); }

// Only exceptions derived from std::exception turn into text; anything else thrown by `body`
// passes on to the caller.
std::string thrownError(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return errorTypeName(error) + ": " + errorDescription(error);
    }
    return "<no error>";
}

std::string thrownError(const std::exception_ptr& error) {
    if (!error) return "<no error>";
    return errorTypeName(error) + ": " + errorDescription(error);
}

// The thread writes to `error_` through `this`, so the object must stay at its address, and
// `error_` must be constructed before the thread starts; its place ahead of `thread_` in the class
// ensures that.
ThreadRun::ThreadRun(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
          try {
              body();
          } catch (...) {
              error_ = std::current_exception();
          }
      }) {}

ThreadRun::~ThreadRun() {
    if (thread_.joinable()) thread_.join();
}

// `error_` is read only after the join, which orders the thread's write before this read; no lock
// is needed.
std::exception_ptr ThreadRun::join() {
    if (thread_.joinable()) thread_.join();
    return error_;
}

// The returned temporary is constructed straight in the caller's variable, so the `this` held by
// the thread stays valid although the type cannot be copied or moved.
ThreadRun runOnThread(std::function<void()> body) { return ThreadRun(std::move(body)); }

pid_t deadProcessID() {
    pid_t pid = -1;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    int status = 0;
    // Until it is waited for, an ended child remains a zombie that still holds its id. The loop
    // repeats the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

void resetProcessState() {
    // Lines still queued from the previous test must not land in the fresh
    // data folder.
    LogFile::flushShared();
    // Only ever a home below this process's scratch folder: never a real one.
    const std::filesystem::path& home = Paths::home();
    // Compares whole path components, not characters: with scratch /tmp/x, the home /tmp/x/home
    // passes, while /tmp/xy/home does not. A home equal to the scratch folder is refused too,
    // since `homeAt` is then at its end, and so is an empty scratch path, which would otherwise be
    // a prefix of everything.
    const auto [scratchEnd, homeAt] = std::mismatch(scratchDirectory().begin(), scratchDirectory().end(), home.begin(), home.end());
    if (!scratchDirectory().empty() && scratchEnd == scratchDirectory().end() && homeAt != home.end()) {
        std::error_code error;
        std::filesystem::remove_all(home, error);
        std::filesystem::create_directories(home, error);
    }
    Connectivity::resetForTesting();
    ErpAddress::shared().resetCaches();
    ProgramDefaults::set(ProgramDefaults{
        .processLog = &LogFile::launcher(),
        .remoteSupportLog = &LogFile::remoteSupport(),
        .userAgent = "OrvenkastLauncher-macOS/" + AppConfig::appVersion(),
    });
}

std::vector<std::string> lines(std::string_view text) {
    auto result = text::split(text, "\n");
    // At most one empty piece is dropped, so further blank lines at the end of the text still
    // show.
    if (!result.empty() && result.back().empty()) result.pop_back();
    return result;
}

std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> result;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        const auto relative = std::filesystem::relative(it->path(), folder).string();
        // Links are tested first because is_regular_file follows them; a link to a file would
        // otherwise be recorded with its target's content.
        if (it->is_symlink()) {
            result[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            // The mode is written in decimal: a file holding "hi" with mode 0600 gives "hi mode
            // 384". A changed permission therefore shows up even when the content is the same.
            result[relative] = readFile(it->path()) + " mode " + std::to_string(fileMode(it->path()));
        } else {
            result[relative] = "(folder)";
        }
    }
    return result;
}

// The callback holds a pointer to this recorder, which must outlive every copy of it.
std::function<void(std::string)> StatusRecorder::callback() {
    return [this](std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    };
}

std::vector<std::string> StatusRecorder::lines() const {
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // reporting.
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> logMessages(LogFile& log) {
    log.flush();
    std::vector<std::string> out;
    std::istringstream in(readFile(log.path()));
    for (std::string line; std::getline(in, line);) {
        // "<time> [<pid>] <message>"
        const auto close = line.find("] ");
        // Cuts after the first "] ", so a later one inside the message stays: "t [42] a] b" gives
        // "a] b". A line without that mark is kept whole.
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
}

std::string whyRealPostgresCannotRun() {
    // Root is ruled out first, as it would pass the folder's write check below and then fail in
    // initdb.
    if (::geteuid() == 0) return "initdb refuses root; scripts/test.sh runs these tests as an unprivileged user";
    if (::access("/var/run/postgresql", W_OK) != 0) return "/var/run/postgresql is not writable by this user";
    return "";
}

bool realPostgresRequired() { return std::getenv("ORVENKAST_REQUIRE_POSTGRES") != nullptr; }

bool rootRequired() { return std::getenv("ORVENKAST_REQUIRE_ROOT") != nullptr; }

}  // namespace orvenkast::test
