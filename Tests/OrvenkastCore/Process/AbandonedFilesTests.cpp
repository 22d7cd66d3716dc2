// The namings of temporary files that carry their process's id, and the
// removal of those whose process has ended, over real files and real
// processes (a reaped child's id, this process's own).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Net/HTTP.hpp"
#include "Process/AbandonedFiles.hpp"
#include "Release/ReleaseFetch.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using AbandonedFiles::Depth;

// Thirty-six characters in upper-case hexadecimal, the form the namings accept. The table below
// refuses the same UUID in lower case, and with its first digit cut off.
constexpr std::string_view uuid = "0C1E5B2A-7D3F-4E8A-9B6C-1D2E3F4A5B6C";
// The naming under test in most rows: a leading dot, any non-empty name, the process id, a whole
// UUID and a fixed suffix, with nothing after it.
constexpr std::string_view download = ".{name}.{pid}-{UUID}.download";

// Each row puts one file name to one naming and expects either the process id read out of it or no
// match at all. Removal rests on this answer, so a name that matches too easily would cost
// somebody a file.
TEST(AbandonedFiles, NamingsTakeOnlyTheirOwnNames) {
    const std::string u(uuid);
    struct Case {
        const char* row;
        std::string_view naming;
        std::string name;
        // Empty when the name does not belong to the naming, which also covers ids that cannot be
        // a process's.
        std::optional<std::int32_t> pid;
    };
    // In ".a.1.2-x.jar.77-<UUID>.download" the earlier "2-" looks like an id too, but no UUID
    // follows it, so the id is 77. The bounds are those of a signed 32-bit id: 2147483647 is read,
    // while 2147483648 and the eleven-digit 10000000000 must give no match rather than wrap round
    // to some other process's id. Zero and a leading zero are refused as well.
    const Case cases[] = {
        {"a download", download, ".a.jar.4242-" + u + ".download", 4242},
        {"dots and digits in the name", download, ".a.1.2-x.jar.77-" + u + ".download", 77},
        {"the largest pid", download, ".a.2147483647-" + u + ".download", 2147483647},
        {"past the pids", download, ".a.2147483648-" + u + ".download", std::nullopt},
        {"eleven digits", download, ".a.10000000000-" + u + ".download", std::nullopt},
        {"pid zero", download, ".a.0-" + u + ".download", std::nullopt},
        {"a leading zero", download, ".a.042-" + u + ".download", std::nullopt},
        {"no pid", download, ".a.-" + u + ".download", std::nullopt},
        {"not hidden", download, "a.jar.4242-" + u + ".download", std::nullopt},
        {"an empty name", download, "..4242-" + u + ".download", std::nullopt},
        {"a lower-case UUID", download, ".a.4242-0c1e5b2a-7d3f-4e8a-9b6c-1d2e3f4a5b6c.download", std::nullopt},
        {"a short UUID", download, ".a.4242-" + u.substr(1) + ".download", std::nullopt},
        {"more after the suffix", download, ".a.4242-" + u + ".download.old", std::nullopt},
        {"a download's partial", HTTP::partialNaming, ".a.jar.4242.download-Ab3dE9", 4242},
        {"a partial of five random characters", HTTP::partialNaming, ".a.jar.4242.download-Ab3dE", std::nullopt},
        {"a partial with a mark in its random part", HTTP::partialNaming, ".a.jar.4242.download-Ab_dE9",
         std::nullopt},
        {"the partial of a unique download", ReleaseFetch::uniqueSiblingNamings[1],
         "..a.jar.4242-" + u + ".download.4242.download-Ab3dE9", 4242},
        {"that partial cut inside its UUID", ReleaseFetch::uniqueSiblingNamings[1],
         "..a.jar.4242-0C1E.4242.download-Ab3dE9", 4242},
        {"a partial of a name that is not hidden", ReleaseFetch::uniqueSiblingNamings[1],
         ".a.jar.4242.download-Ab3dE9", std::nullopt},
        {"a list's copy", "implementations.json.{pid}-{UUID}.tmp", "implementations.json.9-" + u + ".tmp", 9},
        {"a backup's copy is not a list's", "implementations.json.{pid}-{UUID}.tmp",
         "implementations.json.backup.9-" + u + ".tmp", std::nullopt},
        {"a work folder", "work-{pid}-{name}", "work-12-AAAA", 12},
        {"a work folder without its tail", "work-{pid}-{name}", "work-12-", std::nullopt},
        {"a database name to its end", "ovsnap_1a2b_{pid}", "ovsnap_1a2b_31", 31},
        {"a database name with more", "ovsnap_1a2b_{pid}", "ovsnap_1a2b_31x", std::nullopt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(AbandonedFiles::processOf(row.name, row.naming), row.pid) << row.row << ": " << row.name;
    }
}

// Every item below a folder by relative path, links not followed.
std::set<std::string> items(const fs::path& folder) {
    // A set gives a fixed order, so two listings of the folder compare equal whatever order the
    // file system returns.
    std::set<std::string> found;
    // The iterator's default options list a link to a folder as an item but do not descend into
    // it.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        found.insert(item.path().lexically_relative(folder).string());
    }
    return found;
}

// Builds the same tree for each depth, with files of a dead and of a live process side by side,
// then checks both the returned paths and what is left on disk.
TEST(AbandonedFiles, RemovesWhatEndedProcessesLeftAndNothingElse) {
    const std::string dead = std::to_string(test::deadProcessID());
    const std::string live = std::to_string(::getpid());
    const std::string u(uuid);
    // Follows the first naming: the name "a.jar" with the id and the UUID.
    const auto name = [&](const std::string& pid) { return ".a.jar." + pid + "-" + u + ".download"; };
    // Two dots: one belongs to the naming of partials, the other to the hidden name of the file
    // being fetched.
    const auto partial = [&](const std::string& pid) { return "..a.jar." + pid + ".download-Ab3dE9"; };

    struct Case {
        const char* row;
        Depth depth;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"this folder only", Depth::folderOnly, {name(dead), partial(dead), ".link." + dead + "-" + u + ".download"}},
        {"the whole tree",
         Depth::wholeTree,
         {name(dead), partial(dead), ".link." + dead + "-" + u + ".download", "lib/" + name(dead),
          "lib/" + partial(dead), "lib/deeper/" + name(dead), "lib/deeper/" + partial(dead),
          "lib/.tree." + dead + "-" + u + ".download"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.row);
        // A new tree for every row, because the removal of the previous row has changed the old
        // one.
        const test::TemporaryDirectory base;
        const fs::path folder = base / "erp";
        const fs::path outside = base / "outside";
        // Three levels, so that the first row shows that nothing below the top folder is touched
        // and the second that depth does not matter.
        for (const fs::path& at : {folder, folder / "lib", folder / "lib/deeper"}) {
            test::writeFile(at / name(dead), "dead");
            test::writeFile(at / partial(dead), "dead");
            test::writeFile(at / name(live), "live");
            test::writeFile(at / partial(live), "live");
        }
        // The id is dead and the UUID whole; the missing leading dot alone must keep this file.
        test::writeFile(folder / ("a.jar." + dead + "-" + u + ".download"), "not hidden");
        // A folder, not a file, bears the name here. It lies in lib, so only the whole-tree row
        // removes it, together with its contents.
        test::writeFile(folder / "lib" / (".tree." + dead + "-" + u + ".download") / "inside.jar", "a folder of it");
        // Links: one of the naming (removed itself), one to a folder that
        // holds such files (never followed).
        test::writeFile(outside / "target.jar", "outside");
        // Would match if the walk went through the "linked" folder, so its survival shows that
        // links are not followed.
        test::writeFile(outside / name(dead), "outside");
        fs::create_symlink(outside / "target.jar", folder / (".link." + dead + "-" + u + ".download"));
        fs::create_symlink(outside, folder / "lib" / "linked");

        const std::array<std::string_view, 2> namings = ReleaseFetch::uniqueSiblingNamings;
        // Taken before the removal; the expected paths are struck out of it below to give what
        // must remain.
        auto before = items(folder);
        std::vector<std::string> removed;
        for (const fs::path& path : AbandonedFiles::removeEnded(folder, namings, row.depth)) {
            removed.push_back(path.string());
        }
        // The order of the returned paths is not part of the check, so both lists are sorted.
        std::sort(removed.begin(), removed.end());
        auto expected = row.removed;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removed, expected);

        for (const auto& gone : expected) {
            for (auto it = before.begin(); it != before.end();) {
                // Drops the removed path and everything below it, such as inside.jar in the
                // ".tree" folder. The added slash keeps a sibling whose name merely begins with
                // the same text. erase returns the next item, so the iterator stays valid.
                it = *it == gone || it->starts_with(gone + "/") ? before.erase(it) : std::next(it);
            }
        }
        EXPECT_EQ(items(folder), before) << "everything else stays as it was";
        // The link to this file was removed; the file it pointed to must not be.
        EXPECT_EQ(test::readFile(outside / "target.jar"), "outside");
        EXPECT_EQ(test::readFile(outside / name(dead)), "outside");
    }
    // A folder that does not exist yields an empty list instead of an error.
    EXPECT_EQ(AbandonedFiles::removeEnded("/nonexistent/folder", ReleaseFetch::uniqueSiblingNamings, Depth::wholeTree),
              std::vector<fs::path>{});
}

}  // namespace
}  // namespace orvenkast
