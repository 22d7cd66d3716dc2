// The download of a published snapshot, its checks, the extraction of the
// one dump and the free-space rule; every failure leaves the branch database
// and the snapshots folder as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "SnapshotFixture.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using test::erpData;
using test::Route;

constexpr std::int64_t kMiB = 1048576;

class SnapshotDownload : public test::SnapshotFixture {
protected:
    // The digest goes into the JSON unescaped, so it must hold no quotes or backslashes.
    std::string metadata(std::int64_t compressed, std::int64_t restored, const std::string& sha256) {
        return "{\"compressedBytes\":" + text::fromInteger(compressed) + ",\"databaseBytes\":" +
               text::fromInteger(restored) + ",\"sha256\":\"" + sha256 + "\"}";
    }
};

// Follows one restore from the metadata request to the last status line, and checks that it cleans
// up after itself.
TEST_F(SnapshotDownload, TheWholeRoad) {
    makeLocal(erpData("old", 10));
    const fs::path archive = publish(erpData("new", 123456));
    // Publishes the same archive again with its digest in upper case; the comparison with the
    // computed hash must ignore case.
    routes().publish(archive, 1 << 20, /*upperCaseDigest=*/true);
    service().restoreFromServer(key_, database_, status_.callback());

    EXPECT_EQ(databases().marker(database_), "new");
    EXPECT_EQ(databases().query(database_, "SELECT count(*) FROM pg_namespace WHERE nspname='mobile';"), "0");
    EXPECT_TRUE(snapshotFiles().empty()) << "archive, work folder and dumps all gone";
    EXPECT_TRUE(restoreLeftovers().empty());
    const auto lines = status_.lines();
    // Guarantees at least one progress line before the two closing ones, and keeps the index
    // size() - 2 below in range.
    ASSERT_GE(lines.size(), 3u);
    // Whole units of 1048576 bytes, rounded down, so an archive smaller than that shows a total of
    // 0.
    const std::string total = text::fromInteger(*FileHash::size(archive) / kMiB);
    // Written as i + 2 < size() because size() - 2 on an unsigned value would wrap around for a
    // short list.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("Descargando snapshot: ") && lines[i].ends_with(" de " + total + " MB"))
            << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 2], "Restaurando snapshot en una base temporal...");
    // The cursor is the 123456 sent transactions of the published data, grouped by the separator
    // the fixture pins.
    EXPECT_EQ(lines.back(), "Snapshot aplicado. Cursor restaurado: 123,456.");
    EXPECT_EQ(routes().count(Route::metadata), 1);
    EXPECT_EQ(routes().count(Route::download), 1);
}

// Each case breaks one step of the restore. The local database keeps its "old" marker throughout,
// so one database serves all the cases.
TEST_F(SnapshotDownload, EveryFailedCheckLeavesNothingBehind) {
    makeLocal(erpData("old", 10));
    const fs::path good = publish(erpData("new", 20));
    const std::int64_t size = *FileHash::size(good);
    const std::string digest = FileHash::sha256(good);

    // Archives that hold something else than one non-empty dump.
    const auto archiveOf = [&](const std::string& name, const std::function<void(const fs::path&)>& fill,
                               const std::vector<std::string>& members) {
        const test::TemporaryDirectory folder;
        fill(folder.path());
        const fs::path archive = files_ / (name + ".tar.gz");
        test::ErpDatabases::pack(archive, folder.path(), members);
        return archive;
    };
    const fs::path twoFiles = archiveOf(
        "two", [&](const fs::path& f) { test::writeFile(f / "a.sql", "SELECT 1;\n"); test::writeFile(f / "b.sql", "x"); },
        {"a.sql", "b.sql"});
    // The second file is empty but still counts as an entry, so the valid dump beside it does not
    // save the archive.
    const fs::path withEmpty = archiveOf(
        "empty", [&](const fs::path& f) { test::writeFile(f / "a.sql", "SELECT 1;\n"); test::writeFile(f / "b", ""); },
        {"a.sql", "b"});
    const fs::path onlyEmpty = archiveOf("only-empty", [&](const fs::path& f) { test::writeFile(f / "a.sql", ""); }, {"a.sql"});
    // The link points to an existing file that is not empty, so following it would make it look
    // like acceptable content.
    const fs::path link = archiveOf(
        "link", [&](const fs::path& f) { fs::create_symlink(good, f / "dump.sql"); }, {"dump.sql"});
    // Only the name says gzip. Size and digest match the published file, so the failure comes at
    // the extraction.
    const fs::path notGzip = files_ / "plain.tar.gz";
    test::writeFile(notGzip, "SELECT 1;\n");

    const std::string single = "LauncherError: El snapshot debe contener exactamente un dump SQL no vacío.";
    const std::string badMetadata = "LauncherError: El servidor no devolvió metadatos válidos del snapshot.";
    struct Case {
        const char* name;
        fs::path archive;
        std::optional<std::string> metadata;  // no value: the archive's own
        std::string error;
        // Unreadable metadata must stop the restore before any download request; the other
        // failures come during or after it.
        bool downloads;
        std::optional<test::ErpSnapshotRoutes::Scripted> download = std::nullopt;
    };
    // With size + 1 announced, the transfer ends one byte short and the final size comparison
    // fails; with size - 1, the limit is passed while data still arrives. A digest of 63 digits is
    // noticed only after the download. The size 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds.
    const Case cases[] = {
        {"one byte more announced than sent", good, metadata(size + 1, 1, digest),
         "LauncherError: El tamaño del snapshot descargado no coincide con el informado por el servidor.", true},
        {"more sent than published", good, metadata(size - 1, 1, digest),
         "LauncherError: La descarga de snapshot.tar.gz superó el tamaño publicado (" + text::fromInteger(size - 1) +
             " bytes).",
         true},
        {"another digest", good, metadata(size, 1, std::string(64, 'a')),
         "LauncherError: El SHA-256 del snapshot descargado no coincide con el servidor.", true},
        {"63 hex digits, found after the download", good, metadata(size, 1, digest.substr(1)),
         "LauncherError: El servidor no informó un SHA-256 válido para el snapshot.", true},
        {"no hex at all", good, metadata(size, 1, std::string(64, 'g')),
         "LauncherError: El servidor no informó un SHA-256 válido para el snapshot.", true},
        {"two files", twoFiles, std::nullopt, single, true},
        {"a dump and an empty file", withEmpty, std::nullopt, single, true},
        {"one empty file", onlyEmpty, std::nullopt, single, true},
        {"a link as the only entry", link, std::nullopt, single, true},
        {"not a gzip archive", notGzip, std::nullopt, "LauncherError: No se pudo extraer ", true},
        {"metadata that is no JSON", good, "<html>", badMetadata, false},
        {"metadata without sha256", good, R"({"compressedBytes":1,"databaseBytes":1})", badMetadata, false},
        {"a size as text", good, R"({"compressedBytes":"1","databaseBytes":1,"sha256":"x"})", badMetadata, false},
        {"a fractional size", good, R"({"compressedBytes":1.5,"databaseBytes":1,"sha256":"x"})", badMetadata, false},
        {"a size past 64 bits", good, R"({"compressedBytes":9223372036854775808,"databaseBytes":1,"sha256":"x"})",
         badMetadata, false},
        {"a body that breaks off", good, std::nullopt, "LauncherError: La descarga quedó incompleta (", true,
         test::ErpSnapshotRoutes::Scripted{200, "abc", static_cast<std::size_t>(size)}},
        {"a download refused with 500", good, std::nullopt, "HTTPStatusError: HTTP 500 en ", true,
         test::ErpSnapshotRoutes::Scripted{500, "falla"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes().publish(c.archive);
        // Set in every case: no value clears the text of the case before, so the archive's own
        // metadata is served again.
        routes().setMetadata(c.metadata);
        if (c.download) routes().script(Route::download, *c.download);
        const int downloads = routes().count(Route::download);

        const std::string error = test::thrownError([&] { service().restoreFromServer(key_, database_, {}); });
        // Compares the beginning only, since some expected texts stop where a path, address or
        // byte count follows.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        EXPECT_EQ(routes().count(Route::download) - downloads, c.downloads ? 1 : 0);
        EXPECT_TRUE(snapshotFiles().empty()) << (snapshotFiles().empty() ? "" : snapshotFiles().front());
        EXPECT_EQ(databases().marker(database_), "old");
        EXPECT_TRUE(restoreLeftovers().empty());
    }
    // The link's target is still there: removing the work folder removed the link only.
    EXPECT_TRUE(fs::exists(good));
}

// The space required is the compressed size plus the restored size plus a reserve, which is the
// larger of 512 MiB and the local database's size.
TEST_F(SnapshotDownload, FreeSpaceForTheArchiveBothDatabasesAndAReserve) {
    makeLocal(erpData("old", 10));
    const fs::path archive = publish(erpData("new", 20));
    const std::int64_t size = *FileHash::size(archive);
    const std::string digest = FileHash::sha256(archive);
    // The division rounds down. For an archive under 1 MiB, 300 MiB restored and the 512 MiB
    // reserve, the message says 812 MB; at the 64-bit limit it says 8796093022207 MB.
    const auto message = [](std::int64_t required) {
        return "LauncherError: Espacio insuficiente para restaurar el snapshot. Se requieren aproximadamente " +
               text::fromInteger(required / kMiB) + " MB libres.";
    };
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::int64_t compressed;
        std::int64_t restored;
        std::int64_t local;
        // No value means that the free space could not be determined, which must not block a
        // restore.
        std::optional<std::int64_t> free;
        std::string error;  // "" when the check passes
    };
    const std::int64_t reserve = 512 * kMiB;
    // The pairs one byte apart fix the comparison: free space equal to the requirement is enough.
    // With both sizes at the 64-bit maximum the sum must stop there instead of wrapping to a
    // negative number, which would let any disk pass.
    const Case cases[] = {
        {"exactly enough", size, 300 * kMiB, 100 * kMiB, size + 300 * kMiB + reserve, ""},
        {"one byte short", size, 300 * kMiB, 100 * kMiB, size + 300 * kMiB + reserve - 1,
         message(size + 300 * kMiB + reserve)},
        {"the reserve is the local size above 512 MiB", size, 0, 2048 * kMiB, size + 2048 * kMiB, ""},
        {"and one byte short of it", size, 0, 2048 * kMiB, size + 2048 * kMiB - 1, message(size + 2048 * kMiB)},
        {"unknown free space passes", size, max, max, std::nullopt, ""},
        {"absurd sizes stop at the 64-bit limit", size, max, max, max - 1, message(max)},
        {"negative sizes count as none", -5, -7, -9, reserve, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes().setMetadata(metadata(c.compressed, c.restored, digest));
        // The settings read this member when the service asks, so it has to be set before the
        // restore starts.
        freeSpace_ = c.free;
        // A check that passes goes on to the download, refused here so that
        // nothing is restored.
        if (c.error.empty()) routes().script(Route::download, {500, "falla"});
        const int downloads = routes().count(Route::download);
        // The local size is passed in, so a case can claim 2048 MiB without a database of that
        // size.
        const std::string error =
            test::thrownError([&] { service().restoreFromServer(key_, database_, {}, true, c.local); });
        if (c.error.empty()) {
            // Reaching the scripted 500 proves that the space check let the restore through.
            EXPECT_TRUE(error.starts_with("HTTPStatusError: HTTP 500")) << error;
            EXPECT_EQ(routes().count(Route::download) - downloads, 1);
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(routes().count(Route::download) - downloads, 0) << "nothing is downloaded";
        }
        EXPECT_TRUE(snapshotFiles().empty());
    }
}

// An announced size of 0 means unknown: the archive that arrives is larger than that, yet neither
// the download limit nor the size comparison refuses it.
TEST_F(SnapshotDownload, WithoutSizesTheProgressShowsTheBytesOnly) {
    makeLocal(erpData("old", 10));
    const fs::path archive = publish(erpData("new", 0));
    routes().setMetadata(metadata(0, 0, FileHash::sha256(archive)));
    // A chunked response carries no Content-Length, so the transfer gives no total either.
    routes().setChunkedDownload(true);
    service().restoreFromServer(key_, database_, status_.callback());
    const auto lines = status_.lines();
    ASSERT_GE(lines.size(), 3u);
    // The archive stays under 1 MiB, so the rounded count remains 0 and no " de " total follows
    // it.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i], "Descargando snapshot: 0 MB");
    // With 0 sent transactions there is no cursor to report, so the closing line has its own
    // wording.
    EXPECT_EQ(lines.back(), "Snapshot aplicado. La implementación todavía no tiene transacciones.");
    EXPECT_EQ(databases().marker(database_), "new");
    EXPECT_TRUE(snapshotFiles().empty());
}

}  // namespace
}  // namespace orvenkast
