// The line engine on real files: the bytes it writes, the lines it hands
// over, its chunk boundaries, and what it leaves when something fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Services/Databases/LineFilter.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using Rewrite = LineFilter::Rewrite;

// The directory iterator holds a descriptor of its own while it counts, so the result includes it.
// That cancels out when two counts are compared, which is the only sound use of the number. It
// relies on Linux's /proc.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// What the engine must give for a rewrite, computed the plain way: split the
// whole text at LF, map each line, join.
std::string reference(const std::string& input, const std::function<std::optional<std::string>(std::string_view)>& map) {
    std::string output;
    std::size_t start = 0;
    // A final LF moves start to the size of the input and ends the loop, so "a\n" is one line and
    // not two, and an empty input has none.
    while (start < input.size()) {
        const std::size_t lineFeed = input.find('\n', start);
        const bool last = lineFeed == std::string::npos;
        const std::string_view line(input.data() + start, (last ? input.size() : lineFeed) - start);
        // No value drops the line together with its LF, whereas an empty string would leave an
        // empty line.
        if (const auto bytes = map(line)) {
            output += *bytes;
            // The LF is copied only where the input had one, so a last line without LF stays
            // without, even when it is replaced.
            if (!last) output += '\n';
        }
        if (last) break;
        start = lineFeed + 1;
    }
    return output;
}

TEST(LineFilter, KeepsEveryByteAndHandsOverEveryLine) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    // The last case passes explicit lengths because its bytes include a NUL; without the 6 the
    // string would end after two bytes and the case would test far less.
    const Case cases[] = {
        {"an empty file", "", {}},
        {"a last line without LF gets none", "a\nb", {"a", "b"}},
        {"a final LF adds no empty line", "a\nb\n", {"a", "b"}},
        {"an empty line in the middle", "a\n\nb\n", {"a", "", "b"}},
        {"CR stays in its line", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"only line feeds", "\n\n", {"", ""}},
        {"bytes that are not UTF-8", std::string("\xFF\xFE\x00z\n\x80", 6), {std::string("\xFF\xFE\x00z", 4), "\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.input);
        std::vector<std::string> seen;
        LineFilter::filter(folder / "in.sql", folder / "out.sql", [&](std::string_view line) {
            // Copies the bytes, so that the comparison after the call does not depend on the
            // buffer behind the view.
            seen.emplace_back(line);
            return true;
        });
        EXPECT_EQ(test::readFile(folder / "out.sql"), c.input);
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(test::fileMode(folder / "out.sql"), 0600);
    }
}

TEST(LineFilter, WritesWhatTheRewriteGives) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // Lines beginning "-" are dropped, "r" replaced by "R<line>", others kept.
    const auto rewrite = [](std::string_view line, std::string& scratch) {
        // The answer settles the line's LF too: a drop removes it, a replacement keeps it if the
        // input had one. So "a\nrb\nc" becomes "a\nRrb\nc", while "a\n-b" becomes "a\n" with the
        // LF of the first line.
        if (line.starts_with("-")) return Rewrite::drop();
        if (line.starts_with("r")) {
            scratch = "R" + std::string(line);
            return Rewrite::replace(scratch);
        }
        return Rewrite::keep();
    };
    const Case cases[] = {
        {"a dropped line leaves no LF", "a\n-b\nc\n", "a\nc\n"},
        {"a replaced line gets its LF", "a\nrb\nc", "a\nRrb\nc"},
        {"a replaced last line without LF gets none", "a\nrb", "a\nRrb"},
        {"a dropped last line", "a\n-b", "a\n"},
        {"a replacement by nothing is an empty line", "a\nr\n", "a\nRr\n"},
        {"everything dropped", "-a\n-b\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.input);
        // Lives outside the closure so that the replacement's bytes still exist when the engine
        // acts on the answer, after the closure has returned. A string local to the closure would
        // be gone by then.
        std::string scratch;
        LineFilter::transform(folder / "in.sql", folder / "out.sql",
                              [&](std::string_view line) { return rewrite(line, scratch); });
        EXPECT_EQ(test::readFile(folder / "out.sql"), c.output);
    }
}

TEST(LineFilter, TinyChunksReachEveryBoundary) {
    // The seed is fixed, and the standard defines this generator's sequence, so a failing round
    // comes back with the same input on the next run.
    std::mt19937 random(20240611);
    // Two of the seven characters are LF, which makes short and empty lines frequent; '-' and 'r'
    // trigger the drops and replacements below.
    const std::string alphabet = "ab\n\n\r-r";
    for (int round = 0; round < 40; ++round) {
        // Lengths run from 0 to 299, so an empty input can occur as well.
        std::string input(random() % 300, '\0');
        for (char& c : input) c = alphabet[random() % alphabet.size()];
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", input);
        for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
            SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk));
            std::vector<std::string> seen;
            LineFilter::filter(
                folder / "in.sql", folder / "keep.sql",
                [&](std::string_view line) {
                    seen.emplace_back(line);
                    return true;
                },
                chunk);
            // ASSERT ends the whole test at the first mismatch, and the trace names the round and
            // chunk to repeat.
            ASSERT_EQ(test::readFile(folder / "keep.sql"), input);
            // One line for each LF, plus one for a tail without LF: "a\nb" gives 1 + 1, "a\nb\n"
            // gives 2 + 0. The check for an empty input has to come first, since back() on an
            // empty string is undefined.
            EXPECT_EQ(seen.size(), static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) +
                                       (input.empty() || input.back() == '\n' ? 0 : 1));

            // Drops and replacements mixed with kept runs, against the plain way.
            std::string scratch;
            LineFilter::transform(
                folder / "in.sql", folder / "mixed.sql",
                [&](std::string_view line) {
                    // '-' is tested before 'r', so a line with both is dropped. The map given to
                    // reference() must keep the same order, or the two would differ on such lines.
                    if (line.find('-') != std::string_view::npos) return Rewrite::drop();
                    if (line.find('r') != std::string_view::npos) {
                        scratch = "<" + std::string(line) + ">";
                        return Rewrite::replace(scratch);
                    }
                    return Rewrite::keep();
                },
                chunk);
            ASSERT_EQ(test::readFile(folder / "mixed.sql"),
                      reference(input, [](std::string_view line) -> std::optional<std::string> {
                          if (line.find('-') != std::string_view::npos) return std::nullopt;
                          if (line.find('r') != std::string_view::npos) return "<" + std::string(line) + ">";
                          return std::string(line);
                      }));
        }
    }
}

// After a line answered "followed by COPY data", the closure sees only the
// block's end (or nothing, when the file ends first), and the counter
// counts the lines it did not see, before it is called again.
TEST(LineFilter, CopyDataIsWrittenUnseenAndCounted) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> seen;     // each with the count at its call
        std::int64_t dataLines;
    };
    // In the first case "c" is seen at count 0, the rows "1" and "2" pass unseen, and "\." arrives
    // when the count is already 2. Without an end, "1", "\.x" and the empty line all count as
    // data, which makes 3.
    const Case cases[] = {
        {"a block and its end", "c\n1\n2\n\\.\nz\n", {"c 0", "\\. 2", "z 2"}, 2},
        {"an end with CR", "c\r\n1\r\n\\.\r\nz", {"c\r 0", "\\.\r 1", "z 1"}, 1},
        {"an empty block", "c\n\\.\nc\n\\.", {"c 0", "\\. 0", "c 0", "\\. 0"}, 0},
        {"no end before the file's", "c\n1\n\\.x\n\n", {"c 0"}, 3},
        {"no end, the last line without LF", "c\n1\n2", {"c 0"}, 2},
        {"two blocks", "c\n1\n\\.\nc\n1\n2\n\\.\n", {"c 0", "\\. 1", "c 1", "\\. 3"}, 3},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.input);
        for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // The counter starts anew for each chunk size but adds up over the blocks of one file:
            // "two blocks" goes from 1 to 3. The engine gets its address, so it must outlive the
            // transform call.
            std::int64_t dataLines = 0;
            std::vector<std::string> seen;
            LineFilter::transform(
                folder / "in.sql", folder / "out.sql",
                [&](std::string_view line) {
                    // Reading the counter inside the closure is what shows that it is up to date
                    // before the call, and not merely at the end of the file.
                    seen.push_back(std::string(line) + " " + std::to_string(dataLines));
                    return line.starts_with("c") ? Rewrite::keep().followedByCopyData(&dataLines) : Rewrite::keep();
                },
                chunk);
            EXPECT_EQ(seen, c.seen);
            EXPECT_EQ(dataLines, c.dataLines);
            EXPECT_EQ(test::readFile(folder / "out.sql"), c.input);
        }
    }

    // A replaced or dropped line may open a block too; the data around the
    // other answers comes out unchanged.
    test::TemporaryDirectory folder;
    test::writeFile(folder / "in.sql", "a\nr\n-x\n\\.\n-y\nd\n-x\n\\.\n");
    std::string scratch = "R";
    // Traced: "r" is written as "R" and opens a block, so "-x" stays as data although the closure
    // would drop it. After "\." the line "-y" is dropped as usual. "d" vanishes but still opens a
    // block, which keeps the second "-x".
    LineFilter::transform(folder / "in.sql", folder / "out.sql", [&](std::string_view line) {
        if (line == "r") return Rewrite::replace(scratch).followedByCopyData();
        if (line == "d") return Rewrite::drop().followedByCopyData();
        return line.starts_with("-") ? Rewrite::drop() : Rewrite::keep();
    });
    EXPECT_EQ(test::readFile(folder / "out.sql"), "a\nR\n-x\n\\.\n-x\n\\.\n");
}

TEST(LineFilter, ALineLongerThanAChunkReachesTheClosureWhole) {
    test::TemporaryDirectory folder;
    std::string longLine(9 * 1024 * 1024, 'x');
    // Puts a changing letter at every 4099th byte (a, r, i and so on), so that pieces joined in
    // the wrong order, repeated or shifted do not compare equal as they might in a run of plain x.
    for (std::size_t i = 0; i < longLine.size(); i += 4099) longLine[i] = static_cast<char>('a' + i % 26);
    const std::string input = "first\n" + longLine + "\nlast";
    test::writeFile(folder / "in.sql", input);
    std::vector<std::size_t> sizes;
    bool whole = false;
    LineFilter::filter(folder / "in.sql", folder / "out.sql", [&](std::string_view line) {
        // Keeps sizes instead of copies of the lines; the content is compared only for the one
        // line of the full length.
        sizes.push_back(line.size());
        if (line.size() == longLine.size()) whole = line == longLine;
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, longLine.size(), 4}));
    EXPECT_TRUE(whole);
    EXPECT_EQ(test::readFile(folder / "out.sql"), input);
}

TEST(LineFilter, AThrowFromTheClosureClosesBothFilesAndReachesTheCaller) {
    test::TemporaryDirectory folder;
    std::string input;
    for (int i = 0; i < 1000; ++i) input += "line " + std::to_string(i) + "\n";
    test::writeFile(folder / "in.sql", input);
    // Counted after the input is written and before the filter opens anything, so any surplus
    // later is a descriptor the throw left open.
    const std::size_t before = openDescriptorCount();
    int calls = 0;
    try {
        LineFilter::filter(
            folder / "in.sql", folder / "out.sql",
            [&](std::string_view line) {
                if (++calls == 500) throw LauncherError("stop at " + std::string(line));
                return true;
            },
            64);
        // Reached only if filter returns normally, which would mean that the closure's exception
        // was swallowed.
        ADD_FAILURE() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "stop at line 499");
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // The partial output is the caller's to remove.
    EXPECT_TRUE(fs::exists(folder / "out.sql"));
    // How much was written before the throw is left open, even nothing at all, but what is there
    // must be an unchanged beginning of the input.
    EXPECT_TRUE(input.starts_with(test::readFile(folder / "out.sql")));
}

TEST(LineFilter, FilesThatCannotBeReadOrWritten) {
    test::TemporaryDirectory folder;
    const auto keepAll = [](std::string_view) { return true; };

    // A missing input writes nothing.
    EXPECT_EQ(test::thrownError([&] { LineFilter::filter(folder / "missing.sql", folder / "out.sql", keepAll); })
                  .substr(0, 11),
              "FileError: ");
    EXPECT_FALSE(fs::exists(folder / "out.sql"));

    // A folder as input is no file either.
    fs::create_directories(folder / "a-folder");
    // Asks only for some error, not for its kind, unlike the other failures in this test.
    EXPECT_NE(test::thrownError([&] { LineFilter::filter(folder / "a-folder", folder / "out.sql", keepAll); }),
              "<no error>");
    EXPECT_FALSE(fs::exists(folder / "out.sql"));

    // An output below a regular file, or a folder at the output's name.
    test::writeFile(folder / "in.sql", "a\n");
    test::writeFile(folder / "plain", "x");
    // "plain" is a regular file, so no path below it can be created.
    EXPECT_EQ(test::thrownError([&] { LineFilter::filter(folder / "in.sql", folder / "plain" / "out.sql", keepAll); })
                  .substr(0, 11),
              "FileError: ");
    EXPECT_EQ(test::thrownError([&] { LineFilter::filter(folder / "in.sql", folder / "a-folder", keepAll); })
                  .substr(0, 11),
              "FileError: ");
    // Replacing whatever holds the output's name must stop at a folder: the call fails and the
    // folder remains.
    EXPECT_TRUE(fs::is_directory(folder / "a-folder"));
}

TEST(LineFilter, ReplacesTheOutputsNameAndNeverWritesThroughALink) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "in.sql", "new\n");
    test::writeFile(folder / "elsewhere.sql", "kept");
    fs::create_symlink(folder / "elsewhere.sql", folder / "out.sql");
    LineFilter::filter(folder / "in.sql", folder / "out.sql", [](std::string_view) { return true; });
    // The link itself gives way to a new regular file. Opening the name for writing would have
    // followed the link and overwritten elsewhere.sql.
    EXPECT_FALSE(fs::is_symlink(folder / "out.sql"));
    EXPECT_EQ(test::readFile(folder / "out.sql"), "new\n");
    EXPECT_EQ(test::readFile(folder / "elsewhere.sql"), "kept");

    // An existing file of that name is replaced by a new one of mode 0600.
    test::writeFile(folder / "old.sql", "old old old old\n");
    ::chmod((folder / "old.sql").c_str(), 0644);
    // The mode was set to 0644 just before because truncating an existing file keeps its mode;
    // ending at 0600 therefore shows that a new file took the name.
    LineFilter::filter(folder / "in.sql", folder / "old.sql", [](std::string_view) { return true; });
    EXPECT_EQ(test::readFile(folder / "old.sql"), "new\n");
    EXPECT_EQ(test::fileMode(folder / "old.sql"), 0600);

    // The input may be reached through a link (a file the user chose).
    fs::create_symlink(folder / "in.sql", folder / "link-in.sql");
    // Only the output's name is guarded against links; reading follows them.
    LineFilter::filter(folder / "link-in.sql", folder / "from-link.sql", [](std::string_view) { return true; });
    EXPECT_EQ(test::readFile(folder / "from-link.sql"), "new\n");
}

}  // namespace
}  // namespace orvenkast
