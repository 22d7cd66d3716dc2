// The file primitives, against the real file system and, for crashes, a real
// child process killed where a crash could happen.

#include "Foundation/FileIO.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Foundation/Errors.hpp"
#include "Support/TestSupport.hpp"

// The process environment, handed on to the helper programs.
extern char** environ;

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a helper program; the test waits for it (or kills it) itself.
pid_t spawnHelper(const std::string& name, std::vector<std::string> arguments) {
    const std::string program = test::helperProgram(name).string();
    // The program goes in as argv[0], and this must happen before the pointers are collected
    // below: inserting moves the strings and would leave earlier pointers dangling.
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number directly. Callers get -1 for a failure and check for a
    // positive pid.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Reaps the child and returns the raw wait status, to be read with WIFSIGNALED and WTERMSIG. A
// wait that a signal interrupts is started again.
int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits until a file holds something (a helper's "I am here" note).
std::string waitForContent(const fs::path& path) {
    // Polls each millisecond for up to 60 seconds; a missing or still empty file just means
    // another round. An empty string tells the caller that the time ran out.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto content = readWholeFile(path); content && !content->empty()) return *content;
        std::this_thread::sleep_for(1ms);
    }
    return "";
}

// Sorted, because a directory iterator gives no fixed order. A leading dot sorts before letters,
// so ".target.…" comes before "target".
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The thrown FileError's path and errno, or no value for another outcome.
struct FileFailure {
    fs::path path;
    int code;
};
// No value stands both for an action that succeeded and for one that threw something other than a
// FileError, so the tests assert that there is a value before they look inside.
std::optional<FileFailure> fileFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FileError& error) {
        return FileFailure{error.path(), error.code().value()};
    } catch (...) {
    }
    return std::nullopt;
}

// Sets the umask for one scope.
class ScopedUmask {
public:
    // umask returns the former mask as it sets the new one, so one call both saves and changes.
    // The mask belongs to the whole process, hence also to other threads while the scope lasts.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    // A copy would restore the mask a second time, at the wrong moment.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// F_GETFD fails on a closed descriptor. The kernel reuses numbers, so the answer says something
// about the old file only if nothing has been opened since the close.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

// A child process does the replacing, so that it can be killed at two points: in the middle of
// writing, and with the new file complete but not yet renamed. In both cases the old content and
// mode must still be there, next to one orphaned temporary file.
TEST(FileIO, AtomicReplaceKilledBeforeTheRenameLeavesTheOldFileWhole) {
    struct Case {
        const char* name;
        bool pauseBeforeRename;  // else killed by the file-size limit while writing
    };
    const Case cases[] = {
        {"killed while writing the temporary file", false},
        {"killed after the flushed write, before the rename", true},
    };
    constexpr std::size_t newSize = 1 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const fs::path target = folder / "target";
        // Lies beside the temporary folder and not in it, because the names in the folder are
        // counted below.
        const fs::path marker = folder.path().parent_path() / (folder.path().filename().string() + ".marker");
        test::writeFile(target, "the old content");
        ::chmod(target.c_str(), 0600);

        std::vector<std::string> arguments{target.string(), std::to_string(newSize)};
        if (c.pauseBeforeRename) {
            arguments.insert(arguments.end(), {"--pause-before-rename", marker.string()});
        } else {
            // 4096 bytes are far fewer than the 1 MiB to be written, so the limit strikes in the
            // middle of the write and the kernel sends SIGXFSZ.
            arguments.insert(arguments.end(), {"--die-after-bytes", "4096"});
        }
        const pid_t probe = spawnHelper("AtomicReplaceProbe", arguments);
        ASSERT_GT(probe, 0);
        int expectedSignal = SIGXFSZ;
        if (c.pauseBeforeRename) {
            // The probe writes the path of its temporary file into the marker. Content there means
            // that it has reached its check, so the kill falls between the write and the rename.
            const fs::path temporary = waitForContent(marker);
            ASSERT_FALSE(temporary.empty()) << "the probe never reached its check";
            EXPECT_EQ(temporary.parent_path(), folder.path()) << "the temporary file lies beside the target";
            EXPECT_EQ(fs::file_size(temporary), newSize) << "the whole new content was written before the rename";
            ::kill(probe, SIGKILL);
            expectedSignal = SIGKILL;
        }
        const int status = waitForExit(probe);
        // Must hold before WTERMSIG is read, which has a meaning only for a child ended by a
        // signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), expectedSignal);

        EXPECT_EQ(test::readFile(target), "the old content") << "never a partial file";
        EXPECT_EQ(test::fileMode(target), 0600);
        const auto names = namesIn(folder.path());
        ASSERT_EQ(names.size(), 2u) << "the target and the one temporary file the crash left";
        // The temporary file sorts first and has the form ".target.<something>.tmp".
        EXPECT_EQ(names[0].rfind(".target.", 0), 0u) << names[0];
        EXPECT_TRUE(names[0].ends_with(".tmp")) << names[0];
        // The temporary folder's clean-up does not cover the marker. In the case without a pause
        // there is no such file, and fs::remove then just returns false.
        fs::remove(marker);
    }
}

// The mode asked for must come out exactly. With umask 077 a plain open with 0644 would give 0600,
// and a replaced file must not hand its former mode on to the new one.
TEST(FileIO, AtomicReplaceAndExclusiveCreateGiveExactModesWhateverTheUmask) {
    struct Case {
        const char* name;
        mode_t umask;
        mode_t mode;
        int existingMode;  // -1: no file before
    };
    const Case cases[] = {
        {"private file, umask 0", 0, 0600, -1},
        {"public file, umask 0", 0, 0644, 0600},
        {"group-writable file, umask 0", 0, 0664, -1},
        {"public file, umask 077", 077, 0644, -1},
        {"executable, umask 077", 077, 0755, 0600},
        {"private file over a wider one, umask 077", 077, 0600, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const fs::path target = folder / "file";
        if (c.existingMode >= 0) {
            test::writeFile(target, "old");
            ::chmod(target.c_str(), static_cast<mode_t>(c.existingMode));
        }
        {
            // The mask applies to the two calls under test alone; the files prepared above are
            // made under the usual one.
            const ScopedUmask mask(c.umask);
            replaceFileAtomically(target, "new", c.mode);
            const UniqueFd created = createExclusive(folder / "exclusive", c.mode);
            EXPECT_TRUE(created);
        }
        EXPECT_EQ(test::readFile(target), "new");
        EXPECT_EQ(test::fileMode(target), static_cast<int>(c.mode));
        EXPECT_EQ(test::fileMode(folder / "exclusive"), static_cast<int>(c.mode));
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"exclusive", "file"})) << "no temporary file";
    }
}

// The rename puts the new file in the place of the link itself. Writing through the link would
// change "elsewhere", or create it in the dangling case.
TEST(FileIO, AtomicReplaceReplacesALinkAtTheTargetAndNeverFollowsIt) {
    struct Case {
        const char* name;
        bool linkTargetExists;
        bool linkTargetIsFolder;
    };
    const Case cases[] = {
        {"a link to a file", true, false},
        {"a dangling link", false, false},
        {"a link to a folder", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const fs::path elsewhere = folder / "elsewhere";
        if (c.linkTargetIsFolder) {
            test::writeFile(elsewhere / "inside", "keep");
        } else if (c.linkTargetExists) {
            test::writeFile(elsewhere, "keep");
            ::chmod(elsewhere.c_str(), 0600);
        }
        // Taken before the link exists, so that afterwards only "target" has to be erased for the
        // two snapshots to be comparable.
        const auto before = test::folderSnapshot(folder.path());
        fs::create_symlink(elsewhere, folder / "target");

        replaceFileAtomically(folder / "target", "new", 0644);

        EXPECT_FALSE(fs::is_symlink(folder / "target"));
        EXPECT_EQ(test::readFile(folder / "target"), "new");
        EXPECT_EQ(test::fileMode(folder / "target"), 0644);
        auto after = test::folderSnapshot(folder.path());
        after.erase("target");
        EXPECT_EQ(after, before) << "what the link pointed to is as it was";
    }
}

TEST(FileIO, AFailedReplaceLeavesTheTargetAsItWasAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> prepare;
        fs::path target;  // relative to the folder
        AtomicReplaceOptions options;
        std::string expectedError;        // "<type>: <description>"
        std::string expectedErrorPath;    // relative; "(temporary)" for the temporary file
    };
    // Filled in by the check in the third case and read after the loop, so it has to outlive the
    // cases that refer to it.
    std::optional<std::string> seenByCheck;
    // Each case fails at another step. Below a regular file the temporary file cannot be created,
    // so its path is the one reported. A folder that is not empty cannot be replaced by a file, so
    // the rename fails and the target is named. An error from the check must come through
    // unchanged. A temporary name already in use is refused, and the file that holds it stays.
    const Case cases[] = {
        {"a file where the folder should be",
         [](const fs::path& folder) { test::writeFile(folder / "blocker", "x"); },
         "blocker/target",
         {},
         "",
         "(temporary)"},
        {"a folder at the target, so the rename fails",
         [](const fs::path& folder) { test::writeFile(folder / "target" / "occupied", "x"); },
         "target",
         {},
         "",
         "target"},
        {"a check that refuses the written file",
         [](const fs::path& folder) { test::writeFile(folder / "target", "old"); },
         "target",
         {.temporaryName = "",
          .verify =
              [&](const fs::path& temporary) {
                  seenByCheck = readWholeFile(temporary);
                  throw LauncherError("La copia no se pudo leer de vuelta.");
              }},
         "LauncherError: La copia no se pudo leer de vuelta.",
         ""},
        {"a temporary name that is taken",
         [](const fs::path& folder) {
             test::writeFile(folder / "target", "old");
             test::writeFile(folder / "target.partial", "someone else's");
         },
         "target",
         {.temporaryName = "target.partial", .verify = {}},
         "",
         "target.partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        c.prepare(folder.path());
        const auto before = test::folderSnapshot(folder.path());
        const fs::path target = folder / c.target;

        // A filled expectedError compares type and text; the other cases expect a FileError and
        // compare its path.
        if (!c.expectedError.empty()) {
            EXPECT_EQ(test::thrownError([&] { replaceFileAtomically(target, "new", 0600, c.options); }), c.expectedError);
        } else {
            const auto failure = fileFailureOf([&] { replaceFileAtomically(target, "new", 0600, c.options); });
            ASSERT_TRUE(failure.has_value()) << "a FileError";
            if (c.expectedErrorPath == "(temporary)") {
                // The default temporary name is not known in advance, so the folder and the name's
                // beginning are compared.
                EXPECT_EQ(failure->path.parent_path(), target.parent_path());
                EXPECT_TRUE(failure->path.filename().string().starts_with(".target.")) << failure->path;
            } else {
                EXPECT_EQ(failure->path, folder / c.expectedErrorPath);
            }
        }
        // One comparison shows both that the target is unchanged and that no temporary file was
        // left behind.
        EXPECT_EQ(test::folderSnapshot(folder.path()), before);
    }
    EXPECT_EQ(seenByCheck, "new") << "the check saw the written temporary file";
}

TEST(FileIO, TheCheckSeesTheFlushedTemporaryFileUnderItsNameBeforeTheRename) {
    test::TemporaryDirectory folder;
    const fs::path target = folder / "implementations.json";
    test::writeFile(target, "old");
    fs::path seen;
    std::string targetDuringCheck;
    int modeDuringCheck = -1;
    std::optional<std::string> contentDuringCheck;
    // The callback notes what it sees at the moment of the check: the new content under the
    // temporary name with its final mode already set, while the target still holds the old
    // content. Throwing from here would keep the rename from happening.
    replaceFileAtomically(target, "new", 0600,
                          {.temporaryName = "implementations.json.tmp", .verify = [&](const fs::path& temporary) {
                               seen = temporary;
                               contentDuringCheck = readWholeFile(temporary);
                               modeDuringCheck = test::fileMode(temporary);
                               targetDuringCheck = test::readFile(target);
                           }});
    EXPECT_EQ(seen, folder / "implementations.json.tmp");
    EXPECT_EQ(contentDuringCheck, "new");
    EXPECT_EQ(modeDuringCheck, 0600);
    EXPECT_EQ(targetDuringCheck, "old");
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"implementations.json"});
    // The temporary name must be a bare file name; a folder part is a caller's mistake and gives
    // std::invalid_argument, not a FileError.
    EXPECT_THROW(replaceFileAtomically(target, "x", 0600, {.temporaryName = "sub/name", .verify = {}}),
                 std::invalid_argument);
}

// Anything at the path counts as existing, a dangling link included: the call fails with EEXIST
// and does not create the file the link points to.
TEST(FileIO, CreateExclusiveNeverOpensWhatIsAlreadyThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& elsewhere)> prepare;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& path, const fs::path&) { test::writeFile(path, "existing"); }},
        {"a link to a file", [](const fs::path& path, const fs::path& elsewhere) { fs::create_symlink(elsewhere, path); }},
        {"a dangling link",
         [](const fs::path& path, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "missing", path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "elsewhere", "keep");
        c.prepare(folder / "file", folder / "elsewhere");
        const auto before = test::folderSnapshot(folder.path());
        const auto failure = fileFailureOf([&] { createExclusive(folder / "file", 0600); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, EEXIST);
        EXPECT_EQ(failure->path, folder / "file");
        EXPECT_EQ(test::folderSnapshot(folder.path()), before);
    }

    test::TemporaryDirectory folder;
    const UniqueFd fd = createExclusive(folder / "new", 0600);
    ASSERT_TRUE(fd);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
    // O_ACCMODE masks out the access bits, as F_GETFL returns other status flags along with them.
    // The descriptor is for writing only.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_WRONLY);
    const auto missing = fileFailureOf([&] { createExclusive(folder / "missing" / "new", 0600); });
    ASSERT_TRUE(missing.has_value());
    // A missing parent folder is reported and not created.
    EXPECT_EQ(missing->code, ENOENT);
}

namespace {
// An empty handler and not SIG_IGN: an ignored signal would not interrupt a blocked write, and the
// default action of SIGALRM would end the process.
void ignoreSignal(int) {}
}  // namespace

TEST(FileIO, WriteAllFinishesAcrossSignalsAndShortWrites) {
    // A pipe whose reader is slow, and a timer signal without SA_RESTART
    // every millisecond: the writes are cut short or interrupted many times.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // 4 MiB is far more than a pipe holds, so the writer is bound to block and wait for the reader
    // many times.
    std::string payload(4 << 20, '\0');
    // The values repeat every 251 bytes, which does not divide the 4096-byte buffer, so a lost or
    // doubled piece shifts the rest and the comparison fails.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);

    std::string received;
    std::thread reader([&] {
        sigset_t timer;
        sigemptyset(&timer);
        sigaddset(&timer, SIGALRM);
        // The timer signal is sent to the process and may land on any thread that does not block
        // it. Blocking it here leaves it to the writing thread, where it is meant to interrupt.
        pthread_sigmask(SIG_BLOCK, &timer, nullptr);
        char buffer[4096];
        for (int round = 0;; ++round) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            // A read of 0 means that the write end has been closed, which is how the loop normally
            // ends.
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            // A short pause after each 64 reads lets the pipe fill up again.
            if (round % 64 == 0) std::this_thread::sleep_for(1ms);
        }
    });

    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
    struct sigaction previous {};
    ::sigaction(SIGALRM, &action, &previous);
    // First signal after 1000 microseconds, then one at the same interval.
    const itimerval every{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::optional<std::string> failure;
    // The error is kept for later. If it left the test here, the timer would go on running and the
    // reader, still joinable, would end the process when destroyed.
    try {
        writeAll(writeEnd.get(), payload, "pipe");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A zero value disarms the timer. This comes before the old handler is put back, since a late
    // signal under the default action would end the process.
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    // The reader sees the end of the data only once the write end is closed; joining first would
    // hang.
    writeEnd.reset();
    reader.join();

    EXPECT_FALSE(failure.has_value()) << *failure;
    // Compared as a bool, so that a failure prints the two sizes and not megabytes of binary data.
    EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size() << " bytes";

    // A descriptor that cannot be written: the error names the given path.
    test::TemporaryDirectory folder;
    test::writeFile(folder / "read-only", "x");
    const UniqueFd readOnly(::open((folder / "read-only").c_str(), O_RDONLY | O_CLOEXEC));
    // The try form returns the errno value, 0 for success; writeAll turns the same failure into a
    // FileError with the path it was given.
    EXPECT_EQ(tryWriteAll(readOnly.get(), "more"), EBADF);
    const auto refused = fileFailureOf([&] { writeAll(readOnly.get(), "more", folder / "read-only"); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, EBADF);
    EXPECT_EQ(refused->path, folder / "read-only");
    EXPECT_EQ(tryWriteAll(readOnly.get(), ""), 0) << "nothing to write is no failure";
}

TEST(FileIO, UniqueFdOwnsExactlyOneDescriptor) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "file", "x");
    auto open = [&] { return ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC); };

    const int first = open();
    int second = -1;
    {
        UniqueFd owner(first);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), first);
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
        EXPECT_EQ(moved.get(), first);
        // Opened while the first descriptor is still open, so the two numbers differ and
        // isOpen(first) below cannot be answered by the second one.
        second = open();
        moved.reset(second);
        EXPECT_FALSE(isOpen(first)) << "reset closes the descriptor it held";
        // release hands the descriptor back to the caller and leaves the owner empty, so the end
        // of the scope must not close it.
        EXPECT_EQ(moved.release(), second);
        EXPECT_FALSE(moved);
    }
    EXPECT_TRUE(isOpen(second)) << "a released descriptor is not closed";
    {
        // Takes the released descriptor again and passes it on by move assignment; the close at
        // the end of this scope is then down to the new owner.
        UniqueFd owner(second);
        UniqueFd other;
        other = std::move(owner);
        EXPECT_EQ(other.get(), second);
    }
    EXPECT_FALSE(isOpen(second)) << "the owner closes it when it goes away";

    UniqueFd written(::open((folder / "file").c_str(), O_WRONLY | O_CLOEXEC));
    // Closes through the owner and empties it, so the destructor has nothing left to close. The
    // path serves to name the file in an error.
    closeFile(written, folder / "file");
    EXPECT_FALSE(written);
}

// The removal runs in the destructor unless it is dismissed. Links are removed as links, both
// inside a tree and as the item itself, and what they lead to stays.
TEST(FileIO, ScopedRemovalRemovesTreesButNothingALinkLeadsTo) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& item, const fs::path& outside)> prepare;
        bool dismissed;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& item, const fs::path&) { test::writeFile(item, "x"); }, false},
        {"a folder tree with links out of it",
         [](const fs::path& item, const fs::path& outside) {
             test::writeFile(item / "a" / "b" / "file", "x");
             fs::create_directory_symlink(outside, item / "a" / "to-folder");
             fs::create_symlink(outside / "file", item / "to-file");
         },
         false},
        {"a link to a folder", [](const fs::path& item, const fs::path& outside) { fs::create_directory_symlink(outside, item); },
         false},
        {"nothing at all", [](const fs::path&, const fs::path&) {}, false},
        {"a dismissed removal", [](const fs::path& item, const fs::path&) { test::writeFile(item / "file", "x"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const fs::path outside = folder / "outside";
        test::writeFile(outside / "file", "keep");
        const auto outsideBefore = test::folderSnapshot(outside);
        const fs::path item = folder / "item";
        c.prepare(item, outside);
        // symlink_status does not follow links, so a link counts as existing in its own right. For
        // "nothing at all" this is false, and the removal must cope with it.
        const bool existed = fs::exists(fs::symlink_status(item));
        {
            ScopedRemoval removal(item);
            EXPECT_EQ(removal.path(), item);
            if (c.dismissed) removal.dismiss();
        }
        // Only a dismissed removal of something that was there leaves it in place; in the other
        // cases nothing may remain.
        EXPECT_EQ(fs::exists(fs::symlink_status(item)), c.dismissed && existed);
        EXPECT_EQ(test::folderSnapshot(outside), outsideBefore);
    }
}

// Links are followed here, so one to a runnable file counts and a dangling one does not. A
// folder's execute bit means that it may be searched, which is why 0755 is not enough there.
TEST(FileIO, ExecutableMeansARegularFileThisProcessMayRun) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "tool", "#!/bin/sh\n");
    ::chmod((folder / "tool").c_str(), 0755);
    test::writeFile(folder / "text", "x");
    ::chmod((folder / "text").c_str(), 0644);
    fs::create_directory(folder / "folder");
    ::chmod((folder / "folder").c_str(), 0755);
    fs::create_symlink(folder / "tool", folder / "link-to-tool");
    fs::create_symlink(folder / "missing", folder / "dangling");
    struct Case {
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"tool", true}, {"link-to-tool", true}, {"text", false}, {"folder", false}, {"dangling", false}, {"missing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isExecutableFile(folder / c.name), c.expected) << c.name;
}

// Opening a named pipe for reading normally blocks until a writer comes, and there is none here;
// an implementation that waited would hang this test.
TEST(FileIO, ReadsOnlyRegularFilesAndNeverWaitsOnAPipe) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "file", "content");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "file", folder / "link");
    struct Case {
        const char* name;
        FinalLink links;
        std::size_t maximumSize;
        std::optional<std::string> expected;
        int errorNumber;  // what openRegularFileForReading reports
    };
    constexpr auto any = std::numeric_limits<std::size_t>::max();
    // The content has 7 bytes: a limit of 7 reads it whole, and a limit of 6 gives no value, not a
    // shortened text. Error number 0 stands for something that is there but is no regular file,
    // while a refused link gives ELOOP.
    const Case cases[] = {
        {"file", FinalLink::refuse, any, "content", 0},
        {"file", FinalLink::refuse, 7, "content", 0},
        {"file", FinalLink::refuse, 6, std::nullopt, 0},
        {"pipe", FinalLink::refuse, any, std::nullopt, 0},
        {"folder", FinalLink::refuse, any, std::nullopt, 0},
        {"link", FinalLink::refuse, any, std::nullopt, ELOOP},
        {"link", FinalLink::follow, any, "content", 0},
        {"missing", FinalLink::follow, any, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == FinalLink::follow ? ", links followed" : "") +
                     (c.maximumSize == any ? "" : ", limit " + std::to_string(c.maximumSize)));
        EXPECT_EQ(readWholeFile(folder / c.name, c.maximumSize, c.links), c.expected);
        // Starts at -1, so an expected 0 must really have been written by the call.
        int errorNumber = -1;
        const UniqueFd fd = openRegularFileForReading(folder / c.name, c.links, &errorNumber);
        // The case with limit 6 ends up here too, as opening knows no size limit.
        if (fd) {
            EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        } else {
            EXPECT_EQ(errorNumber, c.errorNumber);
        }
    }
}

TEST(FileIOAsRoot, ARootOnlyReadTakesOnlyAFileThatRootAloneMayWrite) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("only root can give a file to another user");
    test::TemporaryDirectory folder;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool read;
    };
    // A group write bit counts even when the group is root's own. Another user's file is refused
    // even with mode 0400, because an owner can always give himself the write bit back. A foreign
    // group that may only read does no harm to the rule.
    const Case cases[] = {
        {"root's, 0600", 0600, 0, 0, true},
        {"root's, readable by all (0644)", 0644, 0, 0, true},
        {"root's, in another user's group without its write", 0640, 0, 65534, true},
        {"writable by its group (0660)", 0660, 0, 0, false},
        {"writable by its group only (0620)", 0620, 0, 0, false},
        {"writable by others (0606)", 0606, 0, 0, false},
        {"another user's, 0600", 0600, 65534, 0, false},
        {"another user's, 0400", 0400, 65534, 65534, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "file";
        // Starts from a new file each time, so that owner and mode of the case before do not carry
        // over.
        fs::remove(file);
        test::writeFile(file, "content");
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(readWholeFile(file, 1024, FinalLink::refuse, FileWriters::rootOnly),
                  c.read ? std::optional<std::string>("content") : std::nullopt);
        int errorNumber = -1;
        const UniqueFd fd = openRegularFileForReading(file, FinalLink::refuse, &errorNumber, FileWriters::rootOnly);
        EXPECT_EQ(static_cast<bool>(fd), c.read);
        if (!c.read) {
            // The open itself would succeed for root, so EPERM comes from the demand on owner and
            // mode.
            EXPECT_EQ(errorNumber, EPERM);
        }
        // Without the demand anyone's file is read as before.
        EXPECT_EQ(readWholeFile(file), "content");
    }
}

TEST(FileIO, TailStartsAtALineAndStopsWhenEnoughIsRead) {
    test::TemporaryDirectory folder;
    std::string log;
    for (int i = 0; i < 1000; ++i) log += "line " + std::to_string(i) + "\n";
    test::writeFile(folder / "log", log);
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    auto lineCount = [](std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };

    struct Case {
        const char* name;
        const char* file;
        std::size_t limit;
        std::size_t chunk;
        std::size_t enoughLines;
        std::string expected;
    };
    const Case cases[] = {
        {"enough whole lines found", "log", 1 << 20, 64, 3, "line 997\nline 998\nline 999\n"},
        {"the limit cuts the window at a line start", "log", 20, 8, 100, "line 998\nline 999\n"},
        {"a short file is read whole", "log", 1 << 20, 1 << 16, 5000, log},
        {"a named pipe reads as nothing", "pipe", 1 << 20, 64, 3, ""},
        {"a missing file reads as nothing", "missing", 1 << 20, 64, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback is given the text read so far and says whether it is enough.
        const auto tail = readTail(folder / c.file, c.limit, c.chunk,
                                   [&](std::string_view complete) { return lineCount(complete) >= c.enoughLines; });
        // Reading stops at the first chunk that completes enough lines, so a
        // few more may come with it.
        if (c.expected.empty() || c.expected == log) {
            EXPECT_EQ(tail, c.expected);
        } else {
            EXPECT_TRUE(tail.ends_with(c.expected)) << tail;
            // However the chunks fall, the result must begin at the start of a line.
            EXPECT_EQ(tail.rfind("line ", 0), 0u) << tail;
            EXPECT_LE(tail.size(), std::max(c.limit, c.chunk * 2));
        }
    }
}

TEST(FileIO, SyncDirectoryNamesTheFolderItCannotFlush) {
    test::TemporaryDirectory folder;
    // An existing folder must flush without throwing; the loop then takes a missing one and a
    // regular file.
    syncDirectory(folder.path());
    test::writeFile(folder / "file", "x");
    for (const auto& [path, code] : {std::pair{folder / "missing", ENOENT}, std::pair{folder / "file", ENOTDIR}}) {
        const auto failure = fileFailureOf([&] { syncDirectory(path); });
        ASSERT_TRUE(failure.has_value()) << path;
        EXPECT_EQ(failure->code, code);
        EXPECT_EQ(failure->path, path);
    }
}

TEST(FileIO, MoveReplacingReplacesAnExistingFile) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / ".new", "new");
    test::writeFile(folder / "target", "old");
    moveReplacing(folder / ".new", folder / "target");
    EXPECT_EQ(test::readFile(folder / "target"), "new");
    EXPECT_FALSE(fs::exists(folder / ".new"));
}

// The user's message names the file but not its folder, and the failed move leaves the source
// where it was.
TEST(FileIO, MoveReplacingIntoAMissingFolderNamesOnlyTheFileName) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / ".new", "new");
    try {
        moveReplacing(folder / ".new", folder / "missing" / "target.jar");
        FAIL() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "No se pudo reemplazar target.jar: No existe el archivo o la carpeta.");
    }
    EXPECT_EQ(test::readFile(folder / ".new"), "new");
}

TEST(FileIO, AnExclusiveLockFileHasOneHolderAtATime) {
    test::TemporaryDirectory folder;
    const fs::path lock = folder / "restore.lock";
    std::stop_source stop;
    std::string waited;
    {
        // An empty stop token can never be stopped, so this holder would wait without end if the
        // lock were taken.
        const ExclusiveFileLock first(lock, *Clock::system(), {});
        EXPECT_EQ(test::fileMode(lock), 0600);
        // A second holder, in this process too, waits until its stop.
        auto second = test::runOnThread([&] {
            waited = test::thrownError([&] { ExclusiveFileLock(lock, *Clock::system(), stop.get_token(), 10ms); });
        });
        // Time for the second holder to reach its wait; the text is still empty because it has
        // neither got the lock nor been stopped.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(waited, "");
        stop.request_stop();
        // join comes before the text is read again. The thread itself reports no error, since the
        // cancellation was caught inside it.
        EXPECT_EQ(test::thrownError(second.join()), "<no error>");
    }
    EXPECT_EQ(waited, "CancellationError: La operación fue cancelada.");

    // Once released it is free again, and a waiter gets it as soon as it is.
    auto holder = std::make_unique<ExclusiveFileLock>(lock, *Clock::system(), std::stop_token{});
    auto waiter = test::runOnThread([&] { ExclusiveFileLock again(lock, *Clock::system(), {}, 10ms); });
    std::this_thread::sleep_for(50ms);
    holder.reset();
    // The join returns only once the waiter has got the lock and let it go again.
    EXPECT_EQ(test::thrownError(waiter.join()), "<no error>");

    // A link at the path is refused; so is a path below a regular file.
    test::writeFile(folder / "target", "x");
    fs::create_symlink(folder / "target", folder / "link.lock");
    // The first 11 characters are "FileError: ", so the type is compared and the text left open.
    EXPECT_EQ(test::thrownError([&] { ExclusiveFileLock(folder / "link.lock", *Clock::system(), {}); }).substr(0, 11),
              "FileError: ");
    EXPECT_EQ(test::thrownError([&] { ExclusiveFileLock(folder / "target" / "x.lock", *Clock::system(), {}); })
                  .substr(0, 11),
              "FileError: ");
}

}  // namespace orvenkast
