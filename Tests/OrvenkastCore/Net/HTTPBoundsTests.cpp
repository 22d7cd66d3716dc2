// What a hostile server can send, and where the client stops it: body
// limits, listed sizes, header blocks, answers that are not HTTP, redirects
// that would carry a bearer out of its API, and control characters.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Net/HTTP.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/RawAnswerServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::LoopbackServer;
using test::RawAnswerServer;

// Names come back in the iterator's order, which is unspecified, so the callers here compare them
// only with an empty list or a single name. A partial file left beside the destination would show
// up as an extra name.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Spells out the whole text that `test::thrownError` yields, type name first, so a comparison
// checks the address and the limit too. With a limit of 1000 it ends in "(más de 1000 bytes).".
std::string tooLarge(const URL& url, std::size_t limit) {
    return "LauncherError: La respuesta de " + url.absoluteString() + " es demasiado grande (más de " +
           std::to_string(limit) + " bytes).";
}

// Many chunks without Content-Length, `gap` apart: a body that keeps coming.
std::vector<std::string> flood(std::size_t chunks, std::size_t chunkSize = 64 * 1024) {
    // The default chunk is 65,536 bytes: 16 chunks make exactly 1 MiB and 200 make 12.5 MiB.
    return std::vector<std::string>(chunks, std::string(chunkSize, 'f'));
}

// ---- answers kept in memory

TEST(HTTPBodyLimits, AnAnswerWithoutContentLengthStopsAtItsLimitAndKeepsNothing) {
    LoopbackServer server;
    server.chunked("/flood", flood(40));  // 2.5 MiB
    server.chunked("/fits", flood(16));   // exactly 1 MiB
    const URL url = server.url("/flood");
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"send with the default limit", [&] { HTTP::send(HTTP::request(url), HTTP::session(10s)); }},
        {"data with the default limit", [&] { HTTP::data(HTTP::request(url), HTTP::session(10s)); }},
        {"string with the default limit", [&] { HTTP::string(url, 10s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit printed in the error is the default one, so each entry point must apply it by
        // itself when the caller names none.
        EXPECT_EQ(test::thrownError(c.call), tooLarge(url, HTTP::defaultMaximumBodySize));
    }
    // 16 chunks of 65,536 bytes are 1,048,576 bytes, the default limit itself. The bound is
    // inclusive: only a body that goes past it is refused.
    EXPECT_EQ(HTTP::string(server.url("/fits"), 10s).size(), HTTP::defaultMaximumBodySize);
    // The same 2.5 MiB body that was refused above passes under 4 MiB, which shows that the size
    // stopped it and not the missing Content-Length.
    EXPECT_EQ(HTTP::string(url, 10s, {}, 4 * 1024 * 1024).size(), 40u * 64 * 1024) << "a larger limit of its own";
}

TEST(HTTPBodyLimits, AnAnnouncedLengthOverTheLimitIsRefusedBeforeTheBody) {
    LoopbackServer server;
    // Announces 50 MiB but sends a single byte. One byte is far below the limit of 1000, so a "too
    // large" error can only come from the announced length.
    server.truncatedBody("/announced", 50 * 1024 * 1024, "x");
    HTTP::Request request = HTTP::request(server.url("/announced"));
    request.maximumBodySize = 1000;
    EXPECT_EQ(test::thrownError([&] { HTTP::send(request, HTTP::session(10s)); }),
              tooLarge(request.url, 1000));
}

TEST(HTTPBodyLimits, AnErrorBodyIsCutAt64KiBAndItsTransferStoppedThere) {
    LoopbackServer server;
    // 200 chunks 50 ms apart: ten seconds if it were read to its end.
    server.chunked("/fail", flood(200), 50ms, 500);
    // One clock serves the whole test: the check at the end covers both slow bodies together, and
    // reading either to its end would already take about ten seconds.
    const auto started = std::chrono::steady_clock::now();
    try {
        // The caller's limit of 16 MiB is above the full 12.5 MiB body, so it cannot be what ends
        // this transfer. The cut has to come from the error status.
        HTTP::string(server.url("/fail"), 30s, {}, 16 * 1024 * 1024);
        FAIL() << "no error";
    } catch (const HTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 500);
        // The first 64 KiB are kept and given to the caller with the status; an error body over
        // the limit does not turn into a "too large" error here.
        EXPECT_EQ(error.rawBody().size(), HTTPStatusError::rawBodyLimit);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // `send` hands every status to its caller whole, so a longer error body
    // is refused instead of cut.
    server.chunked("/whole-fail", flood(1), 0ms, 500);
    // One chunk is exactly 64 KiB, the longest error body `send` returns. It also shows that
    // `send` does not throw for a 500.
    EXPECT_EQ(HTTP::send(HTTP::request(server.url("/whole-fail")), HTTP::session(10s)).body.size(), 64u * 1024);
    server.chunked("/long-fail", flood(200), 50ms, 500);
    // The limit in the message is `rawBodyLimit` and not the 1 MiB default: an error status lowers
    // what `send` accepts, although the request asked for nothing special.
    EXPECT_EQ(test::thrownError([&] { HTTP::send(HTTP::request(server.url("/long-fail")), HTTP::session(30s)); }),
              tooLarge(server.url("/long-fail"), HTTPStatusError::rawBodyLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// ---- downloads

class HTTPDownloadLimits : public ::testing::Test {
protected:
    // The resource timeout of 60 s is well above the ten seconds of the slowest body here, so a
    // test that ends early was stopped by a size and not by the clock.
    HTTP::DownloadOptions options() const {
        HTTP::DownloadOptions o;
        o.timeout = 10s;
        o.resourceTimeout = 60s;
        return o;
    }
    LoopbackServer server;
    test::TemporaryDirectory folder;
};

TEST_F(HTTPDownloadLimits, ABodyPastTheExpectedSizeStopsAtOnceAndLeavesNothing) {
    // An older file at the destination lets the test tell "left untouched" from "removed" after
    // the failure.
    test::writeFile(folder / "Info.plist", "previous");
    // Listed as 16 bytes, served for ten seconds.
    server.chunked("/endless", flood(200), 50ms);
    auto o = options();
    o.expectedSize = 16;
    // The name is used only in the message. Where none is set, as in the table below, the message
    // shows the destination's file name, "f".
    o.name = "Contents/Info.plist";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::thrownError([&] { HTTP::download(server.url("/endless"), folder / "Info.plist", o); }),
              "LauncherError: La descarga de Contents/Info.plist superó el tamaño publicado (16 bytes).");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(test::readFile(folder / "Info.plist"), "previous");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"Info.plist"});
}

TEST_F(HTTPDownloadLimits, SizesAgainstTheLimitsTable) {
    // Sixteen bytes sit right at the edge: rows with 16 and 15 differ by one byte and must end
    // differently.
    server.answer("/sixteen", {200, std::string(16, 's')});
    server.truncatedBody("/announces-a-gigabyte", 1024 * 1024 * 1024, "x");
    server.answer("/short", {200, "abc"});
    server.answer("/missing", {404, "no"});
    struct Case {
        const char* name;
        const char* path;
        std::optional<std::int64_t> expectedSize;
        std::int64_t maximumSize;
        std::string error;  // "" when the download succeeds
    };
    const std::int64_t big = HTTP::defaultMaximumDownloadSize;
    const std::string published = "LauncherError: La descarga de f superó el tamaño publicado (";
    // The row's limit decides the wording. With an expected size the error speaks of the published
    // size and prints it as given, even -1; without one, the maximum applies and the error is the
    // `tooLarge` text. The 404 row has a two-byte body against an expected size of 1, and still
    // reports the status with the body whole.
    const Case cases[] = {
        {"exactly the expected size", "/sixteen", 16, big, ""},
        {"one byte over it", "/sixteen", 15, big, published + "15 bytes)."},
        {"a negative size counts as 0", "/sixteen", -1, big, published + "-1 bytes)."},
        {"an announced length over it, before any byte", "/announces-a-gigabyte", 16, big, published + "16 bytes)."},
        // Whoever listed the size checks a shorter file; the transfer is whole.
        {"a body shorter than the expected size is taken", "/short", 16, big, ""},
        {"an error status is not cut by the size", "/missing", 1, big, "HTTPStatusError: HTTP 404 en " +
                                                                           server.url("/missing").absoluteString() +
                                                                           ". Respuesta: no"},
        {"no listed size: the maximum", "/sixteen", std::nullopt, 15,
         tooLarge(server.url("/sixteen"), 15)},
        {"an announced length over the maximum", "/announces-a-gigabyte", std::nullopt, 1000,
         tooLarge(server.url("/announces-a-gigabyte"), 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.expectedSize = c.expectedSize;
        o.maximumSize = c.maximumSize;
        const std::string error = test::thrownError([&] { HTTP::download(server.url(c.path), folder / "f", o); });
        // `thrownError` returns "<no error>" for a call that does not throw, so a row with an
        // empty error is also checked for success.
        EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
        if (!c.error.empty()) {
            EXPECT_TRUE(entries(folder.path()).empty());
        }
        // A successful row leaves "f" behind, and the next failing row expects an empty folder.
        // For a failed row there is nothing to remove, which `fs::remove` accepts without
        // throwing.
        fs::remove(folder / "f");
    }
    // The first factor is 64-bit because the product, 4,294,967,296, does not fit a 32-bit int.
    EXPECT_EQ(HTTP::DownloadOptions().maximumSize, std::int64_t{4} * 1024 * 1024 * 1024) << "4 GiB built in";
}

// ---- answers that are not what HTTP allows

TEST(HTTPBadAnswers, AreBadServerResponsesAndNoNetworkFault) {
    const std::string header8MiB(8 * 1024 * 1024, 'h');
    std::string manyFields = "HTTP/1.1 200 OK\r\n";
    // Each field is only about 1 KB, but 8000 of them pass 8,000,000 bytes. This needs a bound on
    // the header block as a whole, since no single field is out of the ordinary.
    for (int i = 0; i < 8000; ++i) {
        manyFields += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    }
    manyFields += "Content-Length: 2\r\n\r\nok";
    struct Case {
        const char* name;
        std::string answer;
    };
    // In the rows with disagreeing lengths, 2 would give "ok" and 5 would give "okabc", so picking
    // either one would return a body without any sign of trouble. The last row makes sure that the
    // 500 does not hide the bad framing behind a status error.
    const Case cases[] = {
        {"one 8 MiB header field", "HTTP/1.1 200 OK\r\nX-Big: " + header8MiB + "\r\nContent-Length: 2\r\n\r\nok"},
        {"8 MB of ordinary fields", manyFields},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n"},
        {"two Content-Lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nokabc"},
        {"one field listing two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 5\r\n\r\nokabc"},
        {"disagreeing lengths on an error status",
         "HTTP/1.1 500 Error\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswerServer server(c.answer);
        const URL url = server.url("/x");
        try {
            HTTP::send(HTTP::request(url), HTTP::session(10s));
            ADD_FAILURE() << "no error";
        } catch (const URLError& error) {
            EXPECT_EQ(error.code(), URLErrorCode::badServerResponse);
            EXPECT_EQ(error.userDescription(),
                      "El servidor envió una respuesta no válida. (" + url.absoluteString() + ")");
            // A malformed answer means that the server was reached, so it must not be counted as a
            // missing connection.
            EXPECT_FALSE(HTTP::isConnectivityError(error));
        } catch (const std::exception& other) {
            ADD_FAILURE() << errorTypeName(other) << ": " << other.what();
        }
        test::TemporaryDirectory folder;
        HTTP::DownloadOptions options;
        options.timeout = 10s;
        // The same answer is requested again through `download`, which must end in the same error
        // and leave neither a file nor a partial one.
        EXPECT_EQ(test::thrownError([&] { HTTP::download(url, folder / "f", options); }),
                  "URLError: El servidor envió una respuesta no válida. (" + url.absoluteString() + ")");
        EXPECT_TRUE(entries(folder.path()).empty());
    }
}

TEST(HTTPBadAnswers, AgreeingContentLengthsAreOneLength) {
    // Repeating the header with the same value is no contradiction, so this answer is taken,
    // unlike the rows with 2 and 5 above.
    const RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(HTTP::send(HTTP::request(server.url("/x")), HTTP::session(10s)).body, "ok");
}

// ---- redirects of a request that carries a bearer

TEST(HTTPBearerRedirects, AreFollowedOnlyBelowTheScope) {
    LoopbackServer server;
    server.answer("/api/real", {200, "inside"});
    server.answer("/outside/steal", {200, "stolen"});
    server.redirect("/api/inside", "/api/real", 307);
    server.redirect("/api/out", "/outside/steal", 307);
    // `%2e%2e` decodes to "..", so the path begins with /api/ as text but resolves to
    // /outside/steal. Comparing raw prefixes would let it through.
    server.redirect("/api/dots", "/api/%2e%2e/outside/steal", 307);
    // Here the slash itself is encoded, so "..%2Foutside" looks like a single path segment until
    // it is decoded.
    server.redirect("/api/encoded-slash", "/api/..%2Foutside/steal", 307);
    // Two hops, 302 and then 307, both inside the scope: a second redirect is allowed just like
    // the first.
    server.redirect("/api/chain", "/api/inside", 302);
    const URL scope = server.url("/api/");

    const auto bearerRequest = [&](const char* path) {
        HTTP::Request request = HTTP::request(server.url(path), "GET", std::string("device-token"));
        request.redirectScope = scope;
        return request;
    };
    EXPECT_EQ(HTTP::data(bearerRequest("/api/inside"), HTTP::session(10s)), "inside");
    // The last request seen is the one for /api/real, so the bearer does travel along a redirect
    // that stays within the scope.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(HTTP::data(bearerRequest("/api/chain"), HTTP::session(10s)), "inside");

    for (const char* path : {"/api/out", "/api/dots", "/api/encoded-slash"}) {
        SCOPED_TRACE(path);
        // Forgets the previous path's requests, since the loop at the end expects every recorded
        // request to be for the current path.
        server.clearRequests();
        try {
            HTTP::data(bearerRequest(path), HTTP::session(10s));
            ADD_FAILURE() << "no error";
        } catch (const HTTPStatusError& error) {
            EXPECT_EQ(error.statusCode(), 307);
            // The error names the address that answered with the redirect, not the target it
            // pointed to.
            EXPECT_EQ(error.url(), server.url(path));
        }
        EXPECT_EQ(HTTP::send(bearerRequest(path), HTTP::session(10s)).statusCode, 307) << "send returns the 3xx";
        // By now both `data` and `send` have asked for the path, so this covers the two calls at
        // once.
        for (const auto& seen : server.requests()) EXPECT_EQ(seen.path, path) << "never followed";
    }

    // Without a scope the request's own folder is the scope.
    HTTP::Request unscoped = HTTP::request(server.url("/api/out"), "GET", std::string("device-token"));
    EXPECT_EQ(HTTP::send(unscoped, HTTP::session(10s)).statusCode, 307);
    // Without a bearer nothing is at stake: redirects go anywhere.
    EXPECT_EQ(HTTP::data(HTTP::request(server.url("/api/out")), HTTP::session(10s)), "stolen");
}

TEST(HTTPScopedRedirects, AScopeConfinesARequestWithoutABearerToo) {
    LoopbackServer server;
    // Another loopback address stands for another host. Its path, /api/collect, would fit the
    // scope, so a check of the path alone would follow this redirect.
    LoopbackServer elsewhere({.address = "127.0.0.2"});
    elsewhere.answer("/api/collect", {200, "stolen"});
    server.answer("/api/real", {200, "inside"});
    server.redirect("/api/inside", "/api/real", 307);
    server.redirect("/api/away", elsewhere.url("/api/collect").absoluteString(), 307);
    const auto scoped = [&](const char* path) {
        HTTP::Request request = HTTP::request(server.url(path), "POST", std::nullopt, json::Value{{"code", "4321"}});
        request.redirectScope = server.url("/api/");
        return request;
    };
    EXPECT_EQ(HTTP::data(scoped("/api/inside"), HTTP::session(10s)), "inside");
    // A 307 keeps the method and the body, so the JSON is sent again to the target. That is why a
    // scope matters even without a bearer.
    EXPECT_EQ(server.lastRequest()->body, R"({"code":"4321"})");
    EXPECT_EQ(HTTP::send(scoped("/api/away"), HTTP::session(10s)).statusCode, 307) << "send returns the 3xx";
    try {
        HTTP::data(scoped("/api/away"), HTTP::session(10s));
        ADD_FAILURE() << "no error";
    } catch (const HTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 307);
        EXPECT_EQ(error.url(), server.url("/api/away"));
    }
    // Must come before the last call of the test, which does reach this server.
    EXPECT_TRUE(elsewhere.requests().empty());
    // Neither a scope nor a bearer: nothing confines the redirect.
    EXPECT_EQ(HTTP::data(HTTP::request(server.url("/api/away")), HTTP::session(10s)), "stolen");
}

TEST(HTTPBearerRedirects, KeepTheRulesOfMethodsAndLimits) {
    LoopbackServer server;
    server.answer("/api/target", {200, "ok"});
    server.redirect("/api/see-other", "/api/target", 303);
    server.redirect("/api/temporary", "/api/target", 307);
    server.redirect("/api/loop", "/api/loop", 307);
    const auto post = [&](const char* path) {
        return HTTP::request(server.url(path), "POST", std::string("t"), json::Value{{"a", 1}});
    };
    EXPECT_EQ(HTTP::data(post("/api/see-other"), HTTP::session(10s)), "ok");
    // A 303 turns the POST into a GET and drops its body, while the 307 further down repeats both
    // as they were.
    EXPECT_EQ(server.lastRequest()->method, "GET");
    EXPECT_EQ(server.lastRequest()->body, "");
    EXPECT_EQ(HTTP::data(post("/api/temporary"), HTTP::session(10s)), "ok");
    EXPECT_EQ(server.lastRequest()->method, "POST");
    EXPECT_EQ(server.lastRequest()->body, "{\"a\":1}");
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer t");

    server.clearRequests();
    try {
        // The loop's target lies in the request's own folder, so the scope allows every hop and
        // only the redirect count can end it.
        HTTP::send(post("/api/loop"), HTTP::session(10s));
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::httpTooManyRedirects);
    }
    // The first request plus one for each redirect followed. The redirect that goes over the
    // maximum raises the error without another request.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(HTTP::maximumRedirects) + 1);
}

TEST(HTTPBearerRedirects, ADownloadWithABearerStaysInItsFolder) {
    LoopbackServer server;
    test::TemporaryDirectory folder;
    server.answer("/other/file", {200, "elsewhere"});
    server.redirect("/files/pkg", "/other/file", 302);
    HTTP::DownloadOptions options;
    options.timeout = 10s;
    options.bearer = "t";
    // No scope is given, so the bearer is confined to /files/ and the 302 to /other/file is
    // reported as a status error. Only the start of the text is compared.
    EXPECT_TRUE(test::thrownError([&] { HTTP::download(server.url("/files/pkg"), folder / "pkg", options); })
                    .starts_with("HTTPStatusError: HTTP 302 en "));
    EXPECT_TRUE(server.requests("/other/file").empty());
    EXPECT_TRUE(entries(folder.path()).empty());
}

// ---- control characters from a server

TEST(HTTPServerText, ControlCharactersNeverReachADescription) {
    LoopbackServer server;
    // The `s` suffix keeps the bytes after the embedded NUL, which a plain literal would lose.
    // `\xC2\x9B` is the UTF-8 form of U+009B, a single control character in two bytes.
    const std::string hostile = "fallo\x1B[2J\x07 y\0fin\x7F\xC2\x9B"s;
    server.answer("/hostile", {500, hostile});
    try {
        HTTP::data(HTTP::request(server.url("/hostile")), HTTP::session(10s));
        FAIL() << "no error";
    } catch (const HTTPStatusError& error) {
        // Each control character becomes one U+FFFD (EF BF BD), and the two bytes of U+009B
        // together give one. The literal is split before "fin" because the "f" would otherwise be
        // read as part of the hex escape.
        EXPECT_EQ(error.body(), "fallo\xEF\xBF\xBD[2J\xEF\xBF\xBD y\xEF\xBF\xBD" "fin\xEF\xBF\xBD\xEF\xBF\xBD");
        EXPECT_EQ(error.rawBody(), hostile) << "the raw body stays as it came, for codes";
        EXPECT_EQ(error.userDescription(), "HTTP 500 en " + server.url("/hostile").absoluteString() +
                                               ". Respuesta: fallo\xEF\xBF\xBD[2J\xEF\xBF\xBD y\xEF\xBF\xBD"
                                               "fin\xEF\xBF\xBD\xEF\xBF\xBD");
    }
    // An error made by hand from an unsummarised body is masked too.
    const HTTPStatusError byHand(400, URL::fromTrusted("http://127.0.0.1/x"), "a\x1B" "b");
    EXPECT_EQ(byHand.userDescription(), "HTTP 400 en http://127.0.0.1/x. Respuesta: a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvenkast
