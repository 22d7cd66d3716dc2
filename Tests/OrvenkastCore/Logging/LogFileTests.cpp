/*
 * Writes through LogFile into temporary folders and reads the files back, checking line format,
 * rotation, ordering, file modes and behaviour when the log cannot be written. A written line is
 * sure to be on disk only after flush or close, so the tests call one of them before looking.
 * messageOf strips the time and number prefix, which changes from run to run, and marks any line
 * that lacks it. The shared launcher log is the exception to the temporary folders: it lives in
 * the data folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Support/TestSupport.hpp"
#include "Support/TextPattern.hpp"

using namespace orvenkast;

namespace {

std::vector<std::string> lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::istringstream in(test::readFile(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The first "] " ends the prefix, so a tag such as "[UI] " later in the line stays in the message:
// "2030-01-02T03:04:05.678Z [12] [UI] x" gives "[UI] x". A line with another prefix comes back
// marked, which makes the comparison fail and shows the line.
std::string messageOf(const std::string& line) {
    const auto end = line.find("] ");
    if (end != std::string::npos &&
        test::matchesPattern(std::string_view(line).substr(0, end + 1), R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[\d+\])")) {
        return line.substr(end + 2);
    }
    return "<malformed: " + line + ">";
}

}  // namespace

TEST(LogFile, FirstLineCreatesFolderAndPrivateFile) {
    test::TemporaryDirectory dir;
    // Neither folder level exists yet; the first write has to create both.
    LogFile log("test.log", dir / "a" / "b", 1024);
    log.write("hola");
    log.flush();
    ASSERT_EQ(lines(dir / "a/b/test.log").size(), 1u);
    EXPECT_EQ(messageOf(lines(dir / "a/b/test.log")[0]), "hola");
    EXPECT_EQ(test::fileMode(dir / "a/b/test.log"), 0600);
}

TEST(LogFile, RotatesOnlyWhenStrictlyLargerThanTheLimit) {
    test::TemporaryDirectory dir;
    // 5 MiB, that is 5 × 1,048,576 bytes.
    const std::int64_t limit = 5'242'880;
    LogFile log("launcher-diag.log", dir.path(), limit);
    const auto path = dir / "launcher-diag.log";
    test::writeFile(dir / "launcher-diag.log.previous", "old generation\n");

    // The size is judged before the new line is added. A file exactly at the limit therefore still
    // takes the line and ends up larger than the limit.
    test::writeFile(path, std::string(limit, 'x'));
    log.write("at the limit");
    log.flush();
    // The time stamp has a fixed width, so a line formatted now is as long as the one written a
    // moment ago.
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(limit) + LogFile::formatLine("at the limit").size());
    EXPECT_EQ(test::readFile(dir / "launcher-diag.log.previous"), "old generation\n");

    test::writeFile(path, std::string(limit + 1, 'x'));
    log.write("after rotation");
    log.flush();
    ASSERT_EQ(lines(path).size(), 1u);
    EXPECT_EQ(messageOf(lines(path)[0]), "after rotation");
    // The earlier "old generation" text is gone: a single previous file is kept and each rotation
    // replaces it.
    EXPECT_EQ(std::filesystem::file_size(dir / "launcher-diag.log.previous"), static_cast<std::uintmax_t>(limit + 1));
}

TEST(LogFile, ConcurrentWritersKeepWholeLinesInPerThreadOrder) {
    test::TemporaryDirectory dir;
    // A limit of 1 GiB keeps rotation out of this test, since it would move lines to another file.
    LogFile log("c.log", dir.path(), 1 << 30);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) log.write("t" + text::fromInteger(t) + " n" + text::fromInteger(i));
        });
    }
    for (auto& w : writers) w.join();
    log.flush();
    const auto all = lines(dir / "c.log");
    ASSERT_EQ(all.size(), 8000u);
    // Holds the number expected next from each thread. Lines of different threads may mix freely;
    // after "t3 n5", thread 3 must continue with 6, so a lost, repeated or swapped line shows up.
    std::vector<int> next(8, 0);
    for (const auto& line : all) {
        const std::string message = messageOf(line);
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "t%d n%d", &t, &n), 2) << line;
        // The number is used as an index below, so its range has to be settled first.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 8);
        EXPECT_EQ(n, next[t]++);
    }
}

TEST(LogFile, ErrorLinesNameTheBareTypeAndDescription) {
    test::TemporaryDirectory dir;
    LogFile log("e.log", dir.path(), 1 << 20);
    log.write("UI", LauncherError("No se encontró Java."));
    // The wrapped error adds its description, "M", but not its type name.
    log.write("Inicio", std::make_exception_ptr(StageError("Etapa", std::make_exception_ptr(LauncherError("M")))));
    log.flush();
    const auto all = lines(dir / "e.log");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(messageOf(all[0]), "[UI] LauncherError: No se encontró Java.");
    EXPECT_EQ(messageOf(all[1]), "[Inicio] StageError: Etapa: M");
}

TEST(LogFile, AFileWhereTheFolderShouldBeIsSwallowed) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "blocked", "x");
    LogFile log("x.log", dir / "blocked", 1024);
    // Logging must not disturb its caller: neither this call nor the flush may throw, and the line
    // is simply lost.
    log.write("lost");
    log.flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "blocked" / "x.log"));
}

TEST(LogFile, CloseWritesTheQueuedLinesAndLaterOnesCreateNothing) {
    test::TemporaryDirectory dir;
    LogFile log("x.log", dir / "data", 1 << 20);
    for (int i = 0; i < 100; ++i) log.write("queued " + std::to_string(i));
    // No flush comes before it, so close itself has to write out the lines still waiting.
    log.close();
    EXPECT_EQ(lines(dir / "data" / "x.log").size(), 100u);

    // With the folder removed, any write after closing would give itself away by creating it
    // again.
    std::filesystem::remove_all(dir / "data");
    log.write("late");
    log.flush();
    log.close();
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(LogFile, SharedDiagnosticLogLivesInTheDataFolder) {
    diag("línea de diagnóstico");
    LogFile::launcher().flush();
    EXPECT_EQ(LogFile::launcher().path(), Paths::root() / "launcher-diag.log");
    const auto all = lines(Paths::root() / "launcher-diag.log");
    // Expects a log with no earlier lines, so anything else logged to the same data folder
    // beforehand breaks this count.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(messageOf(all[0]), "línea de diagnóstico");
    EXPECT_EQ(LogFile::remoteSupport().path().filename(), "remote-support.log");
}

TEST(LogFile, NewLogsArePrivateWhateverTheUmaskAndAnUnwritableOneIsReplaced) {
    struct Case {
        const char* name;
        mode_t umask;
        std::function<void(const std::filesystem::path& log)> prepare;
        int expectedMode;
        std::vector<std::string> expectedMessages;
    };
    // Umask 0277 would reduce a requested 0600 to 0400, and umask 0 would let a wider request
    // through unchanged, so both cases need the mode to be set explicitly. A pipe or a dangling
    // link is replaced by a new private file, while a regular log is appended to and keeps its
    // 0640.
    const Case cases[] = {
        {"a new log under umask 0277", 0277, [](const std::filesystem::path&) {}, 0600, {"línea"}},
        {"a new log under umask 0", 0, [](const std::filesystem::path&) {}, 0600, {"línea"}},
        // Nothing reads the pipe, so it can never be opened for writing.
        {"a named pipe in place of the log", 022,
         [](const std::filesystem::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, 0600, {"línea"}},
        {"a link to nowhere in place of the log", 022,
         [](const std::filesystem::path& log) { std::filesystem::create_symlink(log.parent_path() / "gone", log); }, 0600,
         {"línea"}},
        {"an existing log keeps its mode and its lines", 0277,
         [](const std::filesystem::path& log) {
             test::writeFile(log, LogFile::formatLine("anterior"));
             ::chmod(log.c_str(), 0640);
         },
         0640, {"anterior", "línea"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory dir;
        const auto path = dir / "logs" / "x.log";
        std::filesystem::create_directories(path.parent_path());
        c.prepare(path);
        LogFile log("x.log", path.parent_path(), 1024);
        // The umask belongs to the whole process. It must stay in force until flush has returned,
        // so that the file is created under it, and be restored before anything else creates
        // files.
        const mode_t previous = ::umask(c.umask);
        log.write("línea");
        log.flush();
        ::umask(previous);

        // Looks at the entry itself without following links, so a link still in place would fail
        // even if it led to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(test::fileMode(path), c.expectedMode);
        EXPECT_EQ(test::logMessages(log), c.expectedMessages);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // This also shows that the dangling link was not written through, since its target "gone"
        // would appear in the same folder.
        EXPECT_EQ(names, std::vector<std::string>{"x.log"}) << "no temporary file is left";
    }
}
