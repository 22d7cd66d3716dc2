// The snapshot's settings filter on files: the lines it drops, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Services/Databases/SnapshotService.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

TEST(DumpSettingsFilter, DropsTheSettingsOutsideCopyData) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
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
        EXPECT_EQ(test::fileMode(folder / "restore-compatible.sql"), 0600);
    }
}

TEST(DumpSettingsFilter, AMissingDumpWritesNothing) {
    test::TemporaryDirectory folder;
    EXPECT_EQ(test::thrownError([&] {
                  SnapshotService::removeUnsupportedSettings(folder / "missing.sql", folder / "out.sql");
              }).substr(0, 11),
              "FileError: ");
    EXPECT_FALSE(fs::exists(folder / "out.sql"));
}

}  // namespace
}  // namespace orvenkast
