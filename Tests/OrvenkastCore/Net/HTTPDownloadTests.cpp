/*
 * Downloads from a loopback server into a temporary folder and checks the file on disk, the
 * returned size and digest, the progress reports and the kind of error. A test first sets up its
 * routes on the fixture's server, then calls `HTTP::download`, then looks at the folder, so each
 * one starts with no requests and no files. The rule behind the failure tests is that the
 * destination changes only when a transfer succeeds, and that no partial file stays beside it. The
 * progress callback is also the way into a running transfer: it records, cancels or throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Net/HTTP.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;

// `expected` is empty when the server announced no length, as with a chunked body.
struct Report {
    std::int64_t written;
    std::optional<std::int64_t> expected;
};

// Collects progress reports (the callback runs on the downloading thread).
struct Reports {
    // The callback holds a pointer to this object, so it must outlive the download and stay in
    // place. The tests read `list` without the lock, but only once `download` has returned.
    HTTP::ProgressCallback callback() {
        return [this](std::int64_t written, std::optional<std::int64_t> expected) {
            std::lock_guard lock(mutex);
            list.push_back({written, expected});
        };
    }
    std::mutex mutex;
    std::vector<Report> list;
};

// Sorted because directory order is unspecified, so that a folder with two files can be compared
// with a fixed list.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HTTPDownload : public ::testing::Test {
protected:
    HTTP::DownloadOptions options(std::chrono::milliseconds timeout = 10s) {
        HTTP::DownloadOptions o;
        o.timeout = timeout;
        o.resourceTimeout = 60s;
        return o;
    }
    LoopbackServer server;
    test::TemporaryDirectory folder;
};

TEST_F(HTTPDownload, AServedFileArrivesWithItsSizeDigestAndAFinalReport) {
    // The 17 extra bytes keep the size, 3,145,745, off any round buffer boundary, so the last
    // piece written is a partial one.
    const std::string content(3 * 1024 * 1024 + 17, 'z');
    test::writeFile(folder / "served" / "pkg.tar.gz", content);
    server.serveFolder("/files/", folder / "served");
    Reports reports;
    auto o = options();
    o.progress = reports.callback();
    o.digest = DigestAlgorithm::sha256;
    o.bearer = "secret";
    const fs::path destination = folder / "deep" / "er" / "pkg.tar.gz";  // missing folders are made

    const auto result = HTTP::download(server.url("/files/pkg.tar.gz"), destination, o);
    EXPECT_EQ(test::readFile(destination), content);
    EXPECT_EQ(result.size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(result.digest, digestHex(DigestAlgorithm::sha256, content));
    // The downloaded file is readable and writable by its owner only.
    EXPECT_EQ(test::fileMode(destination), 0600);
    EXPECT_EQ(entries(folder / "deep" / "er"), std::vector<std::string>{"pkg.tar.gz"});
    ASSERT_GE(reports.list.size(), 2u);
    EXPECT_EQ(reports.list.back().written, result.size);
    EXPECT_EQ(reports.list.back().expected, result.size);
    // The total is known from the first report on, since the served file comes with its length.
    EXPECT_EQ(reports.list.front().expected, result.size);
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer secret");
}

TEST_F(HTTPDownload, AChunkedBodyWithoutContentLengthIsTakenAtAnySize) {
    server.chunked("/stream", {"abc", std::string(70'000, 'd'), "e"});
    Reports reports;
    auto o = options();
    o.progress = reports.callback();
    HTTP::download(server.url("/stream"), folder / "out.bin", o);
    EXPECT_EQ(test::readFile(folder / "out.bin"), "abc" + std::string(70'000, 'd') + "e");
    ASSERT_FALSE(reports.list.empty());
    // 3 + 70,000 + 1 bytes. Without a Content-Length the total stays unknown even in the final
    // report.
    EXPECT_EQ(reports.list.back().written, 70'004);
    EXPECT_EQ(reports.list.back().expected, std::nullopt);
}

TEST_F(HTTPDownload, ABodyShorterThanItsContentLengthFailsAndLeavesTheDestination) {
    test::writeFile(folder / "java.tar.gz", "previous");
    // One byte short of the announced 1000, the smallest gap that must still count as incomplete.
    server.truncatedBody("/short", 1000, std::string(999, 'x'));
    try {
        HTTP::download(server.url("/short"), folder / "java.tar.gz", options());
        FAIL() << "no error";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "La descarga quedó incompleta (999 de 1000 bytes).");
        // The connection did end early, but this is not to be treated as being offline.
        EXPECT_FALSE(HTTP::isConnectivityError(error));
    }
    EXPECT_EQ(test::readFile(folder / "java.tar.gz"), "previous");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"java.tar.gz"});
}

TEST_F(HTTPDownload, AnErrorStatusKeepsTheDestinationAndSummarisesTheBody) {
    test::writeFile(folder / "list.txt", "previous");
    server.answer("/list.txt", {404, "<h1>No\n\nexiste</h1>", "text/html"});
    try {
        HTTP::download(server.url("/list.txt"), folder / "list.txt", options());
        FAIL() << "no error";
    } catch (const HTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 404);
        // The summary folds the two line breaks into one space and leaves the tags as they are; it
        // does not interpret the HTML.
        EXPECT_EQ(error.body(), "<h1>No existe</h1>");
        EXPECT_EQ(error.url(), server.url("/list.txt"));
    }
    EXPECT_EQ(test::readFile(folder / "list.txt"), "previous");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"list.txt"});
}

TEST_F(HTTPDownload, AHugeErrorBodyIsCutAtTheRawBodyLimit) {
    // 12.5 MiB sent without pauses, so the cut is tested against a body that arrives as fast as it
    // can.
    server.chunked("/fail", std::vector<std::string>(200, std::string(64 * 1024, 'e')), 0ms, 500);
    try {
        HTTP::download(server.url("/fail"), folder / "x", options());
        FAIL() << "no error";
    } catch (const HTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 500);
        EXPECT_EQ(error.rawBody().size(), HTTPStatusError::rawBodyLimit);
    }
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST_F(HTTPDownload, AnExistingFileOrFolderAtTheDestinationIsReplaced) {
    server.answer("/new", {200, "new content"});
    test::writeFile(folder / "file", "old");
    HTTP::download(server.url("/new"), folder / "file", options());
    EXPECT_EQ(test::readFile(folder / "file"), "new content");

    // A folder with something in it cannot simply be renamed over by a file, so this goes a
    // different way from the plain file above.
    test::writeFile(folder / "dir" / "inner", "old");
    HTTP::download(server.url("/new"), folder / "dir", options());
    EXPECT_EQ(test::readFile(folder / "dir"), "new content");
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"dir", "file"}));
}

TEST_F(HTTPDownload, ARedirectIsFollowedAndTheBearerStaysOnTheSameHost) {
    server.answer("/real", {200, "moved"});
    // Both paths lie in the root folder, so the target is inside the scope that a request with a
    // bearer has by default.
    server.redirect("/alias", "/real", 302);
    auto o = options();
    o.bearer = "t";
    HTTP::download(server.url("/alias"), folder / "f", o);
    EXPECT_EQ(test::readFile(folder / "f"), "moved");
    EXPECT_EQ(server.lastRequest()->path, "/real");
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer t");
}

TEST_F(HTTPDownload, ProgressIsThrottledToAQuarterSecond) {
    // Ten chunks 0.1 s apart: the first report at once, then about every
    // third chunk, then the final one after the move.
    server.chunked("/slow", std::vector<std::string>(10, std::string(100, 'p')), 100ms);
    Reports reports;
    auto o = options();
    o.progress = reports.callback();
    HTTP::download(server.url("/slow"), folder / "slow", o);
    ASSERT_GE(reports.list.size(), 3u);
    EXPECT_EQ(reports.list.front().written, 100);
    EXPECT_GE(reports.list.size(), 3u);
    // The chunks span about 0.9 s, which gives reports near 0, 0.3, 0.6 and 0.9 s plus the final
    // one, about five. The bounds of 3 and 6 leave room for a slow machine.
    EXPECT_LE(reports.list.size(), 6u);
    EXPECT_EQ(reports.list.back().written, 1000);
    for (std::size_t i = 1; i < reports.list.size(); ++i) {
        // Equal neighbours are allowed, because the final report may repeat the count of the one
        // before it.
        EXPECT_GE(reports.list[i].written, reports.list[i - 1].written);
    }
}

TEST_F(HTTPDownload, CancellingMidTransferEndsAsCancelledAndLeavesNothing) {
    test::writeFile(folder / "big", "previous");
    server.chunked("/endless", std::vector<std::string>(100, std::string(1000, 'c')), 50ms);
    std::stop_source stop;
    auto o = options();
    o.stop = stop.get_token();
    // Stopping from inside the first report guarantees that the transfer is already under way when
    // it is cancelled. Left alone, the body would take about five seconds.
    o.progress = [&](std::int64_t, std::optional<std::int64_t>) { stop.request_stop(); };
    const auto started = std::chrono::steady_clock::now();
    try {
        HTTP::download(server.url("/endless"), folder / "big", o);
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::cancelled);
        EXPECT_FALSE(HTTP::isConnectivityError(error));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(test::readFile(folder / "big"), "previous");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"big"});
}

TEST_F(HTTPDownload, ASilentServerTimesOutAsNoNetwork) {
    // The server stays quiet for 20 s, far beyond the 1 s timeout passed below, so the client has
    // to give up first.
    server.silent("/quiet", 20s);
    try {
        HTTP::download(server.url("/quiet"), folder / "q", options(1s));
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::timedOut);
        EXPECT_TRUE(HTTP::isConnectivityError(error));
    }
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST_F(HTTPDownload, AClosedPortCannotConnect) {
    const URL url = URL::fromTrusted("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/f");
    try {
        HTTP::download(url, folder / "f", options());
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::cannotConnectToHost);
        EXPECT_TRUE(HTTP::isConnectivityError(error));
    }
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST_F(HTTPDownload, AFileWhereTheFolderShouldBeFailsBeforeAnyRequest) {
    server.answer("/f", {200, "x"});
    test::writeFile(folder / "blocker", "a file");
    // "blocker" is a file, so the folder "sub" cannot be made below it. Folders are prepared
    // before connecting, which the empty request list confirms.
    EXPECT_THROW(HTTP::download(server.url("/f"), folder / "blocker" / "sub" / "f", options()), FileError);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HTTPDownload, AProgressCallbackThatThrowsEndsTheDownloadWithItsError) {
    server.chunked("/s", {"a", "b"}, 10ms);
    auto o = options();
    // The exception has to come out of the running transfer with its own type, and the part
    // already received must be cleaned up.
    o.progress = [](std::int64_t, std::optional<std::int64_t>) { throw LauncherError("sin espacio"); };
    EXPECT_THROW(HTTP::download(server.url("/s"), folder / "s", o), LauncherError);
    EXPECT_TRUE(entries(folder.path()).empty());
}

}  // namespace
}  // namespace orvenkast
