// Linux stand-in of launchctl for the system domain, with a small launchd of
// its own: each bootstrapped job gets a detached supervisor process
// (Supervisor.cpp) that starts and restarts it as its property list says.
//
//   launchctl bootstrap system <plist>
//   launchctl bootout system/<label>        (or: bootout system <plist>)
//   launchctl print system/<label>
//
// bootstrap: the list must be a regular file owned by root and writable by
// nobody else (as launchd demands); its job is started by a new supervisor,
// and bootstrap returns once the supervisor is in place. A label that is
// loaded fails. bootout: the supervisor stops the job (SIGTERM, SIGKILL
// after ExitTimeOut), restarts nothing and removes the job; bootout returns
// once the job has ended. print (for tests): whether the job is loaded, its
// state, pid, its runs with their starts on the supervisor's clock, and how
// the last run ended.
//
// Jobs are recorded below /run/orvenkast-launchd (root only; see Job.hpp).
// Only root may use the system domain. Answers and exit codes follow
// launchctl's: "Bootstrap failed: <n>: <text>", "Boot-out failed: <n>:
// <text>", "Could not find service ..." (113), 64 for bad usage.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/FileIO.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"
#include "Job.hpp"

namespace launchctl_standin {

void writeRecordFile(const fs::path& path, std::string_view content) {
    const fs::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
}

std::string readRecordFile(const fs::path& path) { return orvenkast::readWholeFile(path, 1024 * 1024).value_or(""); }

namespace {

constexpr int kUsage = 64;
constexpr int kNoSuchService = 113;

struct Failure {
    int code;
    std::string message;
};

fs::path rootHome() {
    const passwd* entry = ::getpwuid(0);
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? fs::path(entry->pw_dir) : fs::path("/root");
}

// The records folder, made root's own at the first use; anything else at
// that path (a link, another owner, open modes) is refused.
void ensureRecordsFolder(const std::string& failurePrefix) {
    const fs::path folder(recordsFolder);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Failure{5, failurePrefix + "5: Input/output error"};
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & 077) != 0) {
        throw Failure{1, failurePrefix + "1: Operation not permitted"};
    }
}

// The record's lock, held by its supervisor while the job is loaded. No
// value when the record does not exist.
struct Lock {
    int fd = -1;
    bool held = false;  ///< by someone else: the job is loaded
};

Lock probeLock(const JobRecord& record, bool create) {
    Lock lock;
    lock.fd = ::open(record.lock().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (lock.fd < 0) return lock;
    lock.held = ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0;
    return lock;
}

void requireRoot(const std::string& failurePrefix) {
    if (::geteuid() != 0) throw Failure{1, failurePrefix + "1: Operation not permitted"};
}

std::string labelOfService(const std::string& service, const std::string& failurePrefix) {
    if (!service.starts_with("system/")) throw Failure{kUsage, "Unrecognized target specifier: " + service};
    const std::string label = service.substr(7);
    if (!isUsableLabel(label)) throw Failure{3, failurePrefix + "3: No such process"};
    return label;
}

int bootstrap(const std::vector<std::string>& arguments) {
    const std::string failed = "Bootstrap failed: ";
    if (arguments.size() != 2 || arguments[0] != "system") {
        throw Failure{kUsage, "Usage: launchctl bootstrap system <plist>"};
    }
    requireRoot(failed);
    const fs::path plist = arguments[1];
    struct stat info {};
    if (::lstat(plist.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw Failure{5, failed + "5: Input/output error"};
    }
    if (info.st_uid != 0 || (info.st_mode & 022) != 0) {
        throw Failure{5, "Path had bad ownership/permissions: " + plist.string() + "\n" + failed +
                             "5: Input/output error"};
    }
    JobDescription job;
    try {
        job = readJob(plist);
    } catch (const std::exception& error) {
        throw Failure{5, std::string(error.what()) + "\n" + failed + "5: Input/output error"};
    }

    ensureRecordsFolder(failed);
    const JobRecord record = JobRecord::forLabel(job.label);
    if (::mkdir(record.folder.c_str(), 0700) != 0 && errno != EEXIST) throw Failure{5, failed + "5: Input/output error"};
    Lock lock = probeLock(record, true);
    if (lock.fd < 0) throw Failure{5, failed + "5: Input/output error"};
    if (lock.held) {
        ::close(lock.fd);
        throw Failure{37, failed + "37: Operation already in progress"};
    }
    // A record left by a supervisor that died is started afresh.
    for (const auto& file : {record.job(), record.runs()}) ::unlink(file.c_str());
    writeRecordFile(record.plist(), fs::absolute(plist).string());
    writeRecordFile(record.program(), job.program.string());

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw Failure{5, failed + "5: Input/output error"};
    const pid_t first = ::fork();
    if (first < 0) throw Failure{5, failed + "5: Input/output error"};
    if (first == 0) {
        // Double fork: the supervisor is nobody's child but init's, in a
        // session of its own, and the caller's wait for us ends at once.
        ::close(ready[0]);
        ::setsid();
        const pid_t supervisor = ::fork();
        if (supervisor != 0) ::_exit(supervisor < 0 ? 1 : 0);
        superviseJob(job, record, rootHome(), lock.fd, ready[1]);
    }
    ::close(ready[1]);
    ::close(lock.fd);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    char answer[2] = {};
    ssize_t n;
    while ((n = ::read(ready[0], answer, sizeof answer)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n != 2) throw Failure{5, failed + "5: Input/output error"};
    return 0;
}

int bootout(const std::vector<std::string>& arguments) {
    const std::string failed = "Boot-out failed: ";
    std::string label;
    if (arguments.size() == 1) {
        requireRoot(failed);
        label = labelOfService(arguments[0], failed);
    } else if (arguments.size() == 2 && arguments[0] == "system") {
        requireRoot(failed);
        try {
            label = readJob(arguments[1]).label;
        } catch (const std::exception&) {
            throw Failure{5, failed + "5: Input/output error"};
        }
    } else {
        throw Failure{kUsage, "Usage: launchctl bootout system/<label> | bootout system <plist>"};
    }

    const JobRecord record = JobRecord::forLabel(label);
    Lock lock = probeLock(record, false);
    if (lock.fd < 0 || !lock.held) {
        if (lock.fd >= 0) ::close(lock.fd);
        throw Failure{3, failed + "3: No such process"};
    }
    const auto supervisor = orvenkast::text::toInteger<pid_t>(readRecordFile(record.supervisor()));
    if (!supervisor || *supervisor <= 1) {
        ::close(lock.fd);
        throw Failure{5, failed + "5: Input/output error"};
    }
    ::kill(*supervisor, SIGTERM);
    // The supervisor lets go of the lock only when the job has ended and
    // the record is gone.
    while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ::close(lock.fd);
    return 0;
}

int print(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) throw Failure{kUsage, "Usage: launchctl print system/<label>"};
    const std::string label = labelOfService(arguments[0], "");
    const JobRecord record = JobRecord::forLabel(label);
    Lock lock = probeLock(record, false);
    if (lock.fd >= 0) ::close(lock.fd);
    const std::string notFound = "Could not find service \"" + label + "\" in domain for system";
    if (lock.fd < 0 || !lock.held) throw Failure{kNoSuchService, notFound};

    const std::string job = readRecordFile(record.job());
    std::size_t runs = 0;
    std::string lastEnd;
    std::string runLines;
    for (const auto& line : orvenkast::text::split(readRecordFile(record.runs()), "\n")) {
        const auto words = orvenkast::text::split(line, " ");
        if (words.size() == 3 && words[0] == "start") {
            ++runs;
            runLines += "\trun " + std::to_string(runs) + " = pid " + words[1] + ", started " + words[2] + " us after load\n";
        }
        if (words.size() == 2 && words[0] == "exit") lastEnd = "last exit code = " + words[1];
        if (words.size() == 2 && words[0] == "signal") lastEnd = "last terminating signal = " + words[1];
    }
    std::cout << "system/" << label << " = {\n"
              << "\tstate = " << (job.empty() ? "not running" : "running") << "\n"
              << "\tpath = " << readRecordFile(record.plist()) << "\n"
              << "\tprogram = " << readRecordFile(record.program()) << "\n";
    if (!job.empty()) std::cout << "\tpid = " << job << "\n";
    std::cout << "\truns = " << runs << "\n" << runLines;
    std::cout << "\t" << (lastEnd.empty() ? "last exit code = (never exited)" : lastEnd) << "\n"
              << "}\n";
    return 0;
}

}  // namespace
}  // namespace launchctl_standin

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    using namespace launchctl_standin;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.empty()) throw Failure{kUsage, "Usage: launchctl <subcommand> ..."};
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments[0] == "bootstrap") return bootstrap(rest);
        if (arguments[0] == "bootout") return bootout(rest);
        if (arguments[0] == "print") return print(rest);
        throw Failure{kUsage, "Unrecognized subcommand: " + arguments[0]};
    } catch (const Failure& failure) {
        std::cerr << failure.message << std::endl;
        return failure.code;
    }
}
