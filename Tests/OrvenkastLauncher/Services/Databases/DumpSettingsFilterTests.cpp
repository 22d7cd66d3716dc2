// The snapshot's settings filter on files: the lines it drops, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Services/Databases/SnapshotService.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

// Every case runs on a fresh folder and compares the whole output, so a lost CR, an added final LF
// or a reordered line fails as surely as a setting that slips through.
TEST(DumpSettingsFilter, DropsTheSettingsOutsideCopyData) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // Matching is exact and starts at the first byte of a line: lower case, another command case
    // or a leading blank is enough to keep it. A dropped line takes its LF with it, so the five
    // lines of "the four settings" shrink to "SELECT 1;\n". Between the COPY line and "\." the
    // same text is table data, and dropping it would lose a row.
    const Case cases[] = {
        {"an empty file", "", ""},
        {"a last line without LF", "a\nb", "a\nb"},
        {"a final LF", "a\nb\n", "a\nb\n"},
        {"an empty middle line", "a\n\nb\n", "a\n\nb\n"},
        {"the four settings", "SET transaction_timeout = 0;\nSET default_table_access_method = heap;\n"
                              "\\restrict k3y\nSELECT 1;\n\\unrestrict k3y\n",
         "SELECT 1;\n"},
        {"CRLF: a setting ending in CR is dropped, kept lines keep theirs",
         "SELECT 1;\r\nSET transaction_timeout = 0;\r\nSELECT 2;\r\n", "SELECT 1;\r\nSELECT 2;\r\n"},
        {"a COPY block keeps a row that looks like a setting",
         "COPY public.t (a) FROM stdin;\nSET transaction_timeout = 0;\n\\.\nSET transaction_timeout = 0;\n",
         "COPY public.t (a) FROM stdin;\nSET transaction_timeout = 0;\n\\.\n"},
        {"\\. with CR ends the block",
         "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\n\\restrict x\r\nSELECT 1;\r\n",
         "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\nSELECT 1;\r\n"},
        {"a setting in lower case is kept", "set transaction_timeout = 0;\n", "set transaction_timeout = 0;\n"},
        {"\\RESTRICT is kept", "\\RESTRICT x\n", "\\RESTRICT x\n"},
        {"a setting after a blank is kept", " SET transaction_timeout = 0;\n", " SET transaction_timeout = 0;\n"},
        {"a last line that is a setting", "SELECT 1;\nSET default_table_access_method = heap;",
         "SELECT 1;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "dump.sql", c.input);
        SnapshotService::removeUnsupportedSettings(folder / "dump.sql", folder / "restore-compatible.sql");
        EXPECT_EQ(test::readFile(folder / "restore-compatible.sql"), c.output);
        // The output must be readable and writable by its owner alone, whatever the content, the
        // empty file included.
        EXPECT_EQ(test::fileMode(folder / "restore-compatible.sql"), 0600);
    }
}

// COPY data goes through unseen up to the block's end, which may fall
// anywhere in a read: every chunk size from one byte up splits each case at
// every place.
TEST(DumpSettingsFilter, CopyDataAcrossReadBoundaries) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // A case that begins with this line puts what follows inside COPY data until a line holding
    // just "\.", with or without one CR.
    const std::string copy = "COPY public.t (a) FROM stdin;\n";
    // The same bytes serve inside and outside a block, so only their position decides whether they
    // stay.
    const std::string setting = "SET transaction_timeout = 0;\n";
    const std::string longRow(3000, 'r');
    // In "lines like the end are data" the rows "\.x", "\." with two CRs, " \." and a lone "\"
    // must not close the block. The setting after them is therefore kept as a row, while the one
    // after the real "\." is dropped.
    const Case cases[] = {
        {"the end splits across reads, a setting after it is dropped",
         copy + "1\n" + setting + "\\.\n" + setting + "SELECT 1;\n", copy + "1\n" + setting + "\\.\nSELECT 1;\n"},
        {"CRLF: the end with its CR", "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\nSET transaction_timeout = 0;\r\nx\r\n",
         "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\nx\r\n"},
        {"the end as the last line without LF", copy + "1\n\\.", copy + "1\n\\."},
        {"the end with CR as the last line", copy + "1\n\\.\r", copy + "1\n\\.\r"},
        {"a file that ends inside the data, without LF", copy + "1\nSET transaction_timeout",
         copy + "1\nSET transaction_timeout"},
        {"lines like the end are data", copy + "\\.x\n\\.\r\r\n \\.\n\\\n" + setting + "\\.\n" + setting,
         copy + "\\.x\n\\.\r\r\n \\.\n\\\n" + setting + "\\.\n"},
        {"an empty block, then another", copy + "\\.\n" + setting + copy + "\\restrict x\n\\.\n\\restrict x\n",
         copy + "\\.\n" + copy + "\\restrict x\n\\.\n"},
        {"a data line longer than many reads", copy + longRow + "\n\\.\n" + setting, copy + longRow + "\n\\.\n"},
        {"empty data lines", copy + "\n\n\\.\n\n" + setting, copy + "\n\n\\.\n\n"},
        {"a setting at the end outside the data", copy + "1\n\\.\n" + "SET default_table_access_method = heap;",
         copy + "1\n\\.\n"},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        test::writeFile(folder / "dump.sql", c.input);
        // The COPY line takes 30 bytes, so in the case "the end as the last line without LF" the
        // backslash sits at offset 32 and the dot at 33. With reads of exactly the chunk size, 3
        // and 11 both end one at offset 33 and part the two characters; 32 ends one just before
        // the backslash.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                        std::size_t{7}, std::size_t{11}, std::size_t{32}, LineFilter::defaultChunkSize}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // Each chunk size writes to the same name, so this also needs the call to replace the
            // output of the previous size completely.
            SnapshotService::removeUnsupportedSettings(folder / "dump.sql", folder / "out.sql", chunk);
            EXPECT_EQ(test::readFile(folder / "out.sql"), c.output);
        }
    }
}

TEST(DumpSettingsFilter, AMissingDumpWritesNothing) {
    test::TemporaryDirectory folder;
    // The first 11 characters are the error's kind with its colon and blank; the rest of the
    // message is left open. A call that throws nothing fails here too.
    EXPECT_EQ(test::thrownError([&] {
                  SnapshotService::removeUnsupportedSettings(folder / "missing.sql", folder / "out.sql");
              }).substr(0, 11),
              "FileError: ");
    // A failed call must not leave an empty out.sql that could pass for a filtered dump.
    EXPECT_FALSE(fs::exists(folder / "out.sql"));
}

}  // namespace
}  // namespace orvenkast
