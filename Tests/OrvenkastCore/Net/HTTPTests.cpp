/*
 * Drives the HTTP layer against a LoopbackServer running in the same process. A typical test
 * registers an answer for a path, builds a request, runs it with HTTP::send or HTTP::data under a
 * session that carries the time limits, then checks the reply or what the server recorded. Answers
 * have to be registered before the request goes out. Failures arrive as exceptions, which the
 * helpers at the top turn into values so that codes and texts can be compared. Other tests need no
 * server, because they check pure functions such as the summary, the limits and the connectivity
 * table.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Config/AppConfig.hpp"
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

// The error of the given type that `function` throws.
template <typename Expected, typename Function>
std::optional<Expected> errorOf(Function&& function) {
    try {
        // An exception of another type is not caught here. It leaves the helper and fails the test
        // with its own message.
        function();
    } catch (const Expected& error) {
        return error;
    }
    // Reached only when the function returned normally. ADD_FAILURE is used because FAIL contains
    // a plain return, which does not compile in a function with a result.
    ADD_FAILURE() << "no error of the expected type";
    return std::nullopt;
}

template <typename Function>
URLError transportErrorOf(Function&& function) {
    // The substitute error lets the caller go on after the recorded failure instead of
    // dereferencing an empty optional.
    return errorOf<URLError>(function).value_or(URLError(URLErrorCode::unknown, ""));
}

template <typename Function>
HTTPStatusError statusErrorOf(Function&& function) {
    // No HTTP reply has the status -1, so a comparison with a real status also fails when nothing
    // was thrown.
    return errorOf<HTTPStatusError>(function).value_or(HTTPStatusError(-1, URL::fromTrusted("http://127.0.0.1/"), ""));
}

// ---- requests and their headers

TEST(HTTPRequest, HeadersAndJSONBodyReachTheWireExactly) {
    LoopbackServer server;
    server.answer("POST", "/api/enroll", {201, "{}", "application/json"});
    const json::Value body = {{"pcId", "ABC"}, {"name", "Almacén"}, {"n", 1}};
    const auto response = HTTP::send(HTTP::request(server.url("/api/enroll"), "POST", "tok-123", body), HTTP::session(10s));
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, "{}");

    // value() throws if the server recorded no request, so the checks below can't read an empty
    // optional.
    const auto seen = server.lastRequest().value();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("User-Agent"), "OrvenkastLauncher-macOS/" + AppConfig::appVersion());
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, "{\"n\":1,\"name\":\"Almacén\",\"pcId\":\"ABC\"}");
    // These three guard against headers that an HTTP client may add by itself, such as "Expect:
    // 100-continue" before a body.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(seen.header("Cookie"), std::nullopt);
}

TEST(HTTPRequest, AnEmptyBearerStillSendsTheHeaderAndNoBearerSendsNone) {
    LoopbackServer server;
    server.answer("/x", {200, "ok"});
    HTTP::data(HTTP::request(server.url("/x"), "GET", ""), HTTP::session(10s));
    // The trailing blank of "Bearer " is optional white space on the wire.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer");
    const auto plain = HTTP::request(server.url("/x"));
    EXPECT_EQ(plain.header("Authorization"), std::nullopt);
    // The request object still holds the trailing blank that the wire form loses. The lower-case
    // name also shows that header lookup ignores case.
    EXPECT_EQ(HTTP::request(server.url("/x"), "GET", "").header("authorization"), "Bearer ");
    HTTP::data(plain, HTTP::session(10s));
    // lastRequest() now means the second request, so the check of the first one has to stand
    // before this send.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);
    EXPECT_EQ(server.lastRequest()->header("Content-Type"), std::nullopt);
}

TEST(HTTPRequest, InvalidUTF8InTheJSONThrowsTheSerialiserErrorAndSendsNothing) {
    LoopbackServer server;
    // EXPECT_THROW could check only the type, and the error's id is wanted too: 316 is the JSON
    // library's number for invalid UTF-8. The bytes FF and FE occur in no valid UTF-8 text. The
    // exception comes out of HTTP::request, before there is anything to send.
    try {
        (void)HTTP::request(server.url("/x"), "POST", std::nullopt, json::Value{{"name", "\xff\xfe"}});
        FAIL() << "no error";
    } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.id, 316);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPRequest, TokensAndMethodsThatWouldForgeHeadersAreRefused) {
    const URL url = URL::fromTrusted("http://127.0.0.1/x");
    // A carriage return and line feed would end the Authorization line, and the rest would be read
    // as a header of its own.
    EXPECT_THROW(HTTP::request(url, "GET", "abc\r\nX-Evil: 1"), LauncherError);
    // The explicit length keeps the NUL and the "d" in the string. Built from the bare literal it
    // would end at "abc", an acceptable token, and the case would test nothing.
    EXPECT_THROW(HTTP::request(url, "GET", std::string("abc\0d", 5)), LauncherError);
    // The method opens the request line, so a blank or line break in it would change the line's
    // structure. The empty method below is refused as well.
    EXPECT_THROW(HTTP::request(url, "GET / HTTP/1.1\r\n"), LauncherError);
    EXPECT_THROW(HTTP::request(url, ""), LauncherError);
}

TEST(HTTPRequest, OtherMethodsCarryTheirBody) {
    LoopbackServer server;
    server.answer("PUT", "/r", {200, "put"});
    server.answer("DELETE", "/r", {204, ""});
    // HTTP::data hands back only the body. Where the status matters, as for the 204 below, the
    // test uses HTTP::send.
    EXPECT_EQ(HTTP::data(HTTP::request(server.url("/r"), "PUT", std::nullopt, json::Value::array({1, 2})),
                         HTTP::session(10s)),
              "put");
    EXPECT_EQ(server.lastRequest()->body, "[1,2]");
    EXPECT_EQ(HTTP::send(HTTP::request(server.url("/r"), "DELETE"), HTTP::session(10s)).statusCode, 204);
    EXPECT_EQ(server.lastRequest()->method, "DELETE");
}

// ---- time limits

TEST(HTTPSession, ResourceTimeoutAndTransferLimitsFollowTheRules) {
    // Three limits are derived from two inputs. Without a resource timeout the total is the larger
    // of the timeout and 60 s, so 15 s gives 60 s and 90 s stays 90 s. Connecting may take the
    // timeout but at most 60 s. The idle limit is the timeout rounded up to whole seconds, so 1500
    // ms gives 2 s, while the connect limit keeps the exact 1500 ms.
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::optional<std::chrono::milliseconds> resource;
        std::chrono::milliseconds expectedResource;
        std::chrono::milliseconds expectedConnect;
        std::chrono::seconds expectedIdle;
    };
    const Case cases[] = {
        {"short timeout gets 60 s in all", 15s, std::nullopt, 60s, 15s, 15s},
        {"long timeout is its own total", 90s, std::nullopt, 90s, 60s, 90s},
        {"a download keeps exactly what it was given", 30s, 14400s, 14400s, 30s, 30s},
        {"fractions of a second idle round up", 1500ms, 5s, 5s, 1500ms, 2s},
        {"two hours waits two hours idle, connects within 60 s", 7200s, 14400s, 14400s, 60s, 7200s},
    };
    // This request is never sent. It only serves as an argument for computing the limits, so no
    // server has to listen there.
    const auto request = HTTP::request(URL::fromTrusted("http://127.0.0.1/x"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = HTTP::session(c.timeout, c.resource);
        EXPECT_EQ(session.timeout, c.timeout);
        EXPECT_EQ(session.resourceTimeout, c.expectedResource);
        const auto limits = HTTP::transferLimits(request, session);
        EXPECT_EQ(limits.connectTimeout, c.expectedConnect);
        EXPECT_EQ(limits.idleTimeout, c.expectedIdle);
        EXPECT_EQ(limits.totalTimeout, c.expectedResource);
    }
}

TEST(HTTPSession, AnIdleLimitNeverCapsATransferThatKeepsMoving) {
    LoopbackServer server;
    // Six pieces of 1000 bytes, 400 ms apart. Each pause is well under the 1 s idle limit, though
    // the whole transfer takes longer than that.
    server.chunked("/slow", std::vector<std::string>(6, std::string(1000, 'x')), 400ms);
    // 2 s of transfer under a 1 s idle limit.
    const auto response = HTTP::send(HTTP::request(server.url("/slow")), HTTP::session(1s, 30s));
    EXPECT_EQ(response.body.size(), 6000u);
    // The resource timeout is a limit on the whole.
    const auto error = transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/slow")), HTTP::session(5s, 1s)); });
    EXPECT_EQ(error.code(), URLErrorCode::timedOut);
}

// ---- statuses and bodies

TEST(HTTPData, A404WithAnHTMLPageGivesTheSummarisedBodyAndTheExactDescription) {
    LoopbackServer server;
    // The page mixes line feeds, tabs, a carriage return and repeated blanks. Each run becomes one
    // blank in body(), and the run at the end disappears, while rawBody() keeps the text as it
    // came.
    server.answer("/missing", {404, "<html>\n  <body>\n\t<h1>Not   Found</h1>\r\n  </body>\n</html>\n", "text/html"});
    const URL url = server.url("/missing");
    const auto error = statusErrorOf([&] { HTTP::data(HTTP::request(url), HTTP::session(10s)); });
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.url(), url);
    EXPECT_EQ(error.body(), "<html> <body> <h1>Not Found</h1> </body> </html>");
    EXPECT_EQ(error.userDescription(),
              "HTTP 404 en " + url.absoluteString() + ". Respuesta: <html> <body> <h1>Not Found</h1> </body> </html>");
    EXPECT_EQ(error.rawBody(), "<html>\n  <body>\n\t<h1>Not   Found</h1>\r\n  </body>\n</html>\n");
    // A status, even an error status, proves that the server was reached, so it doesn't count as a
    // missing network.
    EXPECT_FALSE(HTTP::isConnectivityError(error));
}

TEST(HTTPData, TheRawBodyKeepsARefusalCodeFarBeyondTheSummary) {
    LoopbackServer server;
    // The code begins at byte 10,000, far behind the 800 characters of the summary. The body has
    // 110,010 bytes, so the raw copy is cut as well. A caller looking for a refusal code has to
    // search rawBody(), and rawBodyLimit must stay large enough to include this position.
    const std::string body = std::string(10'000, 'x') + "PC_REVOKED" + std::string(100'000, 'y');
    server.answer("/token", {403, body});
    const auto error = statusErrorOf([&] { HTTP::data(HTTP::request(server.url("/token"), "POST"), HTTP::session(10s)); });
    EXPECT_EQ(error.body(), std::string(800, 'x') + "…");
    EXPECT_EQ(error.rawBody().size(), HTTPStatusError::rawBodyLimit);
    EXPECT_NE(error.rawBody().find("PC_REVOKED"), std::string::npos);
}

TEST(HTTPData, SendNeverJudgesTheStatus) {
    LoopbackServer server;
    server.answer("/boom", {503, "later"});
    // HTTP::data throws HTTPStatusError for statuses such as 403 and 404. HTTP::send returns them
    // as an ordinary response, and its caller has to look at statusCode.
    const auto response = HTTP::send(HTTP::request(server.url("/boom")), HTTP::session(10s));
    EXPECT_EQ(response.statusCode, 503);
    EXPECT_EQ(response.body, "later");
}

TEST(HTTPData, StringReplacesIllFormedUTF8AndFollowsRedirects) {
    LoopbackServer server;
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\xffb" would be read as one oversized character.
    server.answer("/text", {200, "a\xff" "b é"});
    server.redirect("/old", "/text", 301);
    EXPECT_EQ(HTTP::string(server.url("/text"), 10s), "a\xEF\xBF\xBD" "b é");
    EXPECT_EQ(HTTP::string(server.url("/old"), 10s), "a\xEF\xBF\xBD" "b é");
}

TEST(HTTPStatusErrorText, AnEmptyBodyReadsSinDetalle) {
    const HTTPStatusError error(500, URL::fromTrusted("https://descargas.example/x"), "");
    EXPECT_EQ(error.userDescription(), "HTTP 500 en https://descargas.example/x. Respuesta: sin detalle en la respuesta");
    EXPECT_EQ(errorTypeName(error), "HTTPStatusError");
}

TEST(HTTPSummarize, CollapsesUnicodeWhiteSpaceAndCutsAt800Characters) {
    // Each é takes two bytes, so this text has 800 characters in 1600 bytes. A limit that counted
    // bytes would cut it in half, and the "unchanged" case below would fail.
    const std::string e800 = [] {
        std::string s;
        for (int i = 0; i < 800; ++i) s += "é";
        return s;
    }();
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // White space includes U+2028 and the no-break space U+00A0, not just the ASCII blanks. An
    // exact 800 characters get no ellipsis; the 801st is replaced by one. A lone C3 byte starts a
    // character that never ends and becomes U+FFFD.
    const Case cases[] = {
        {"runs of tabs, line feeds and U+2028", " \t uno\t\t\n\n\xE2\x80\xA8 dos \r\n", "uno dos"},
        {"empty", "", ""},
        {"only blanks", " \t\r\n\xC2\xA0", ""},
        {"800 two-byte characters unchanged", e800, e800},
        {"801 characters cut to 800 and an ellipsis", e800 + "é", e800 + "…"},
        {"ill-formed bytes become U+FFFD", "ok\xC3", "ok\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTP::summarize(c.body), c.expected);
    }
}

// ---- transport failures

TEST(HTTPTransport, AClosedPortCannotConnectAndCountsAsNoNetwork) {
    const URL url = URL::fromTrusted("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/x");
    const auto error = transportErrorOf([&] { HTTP::send(HTTP::request(url), HTTP::session(5s)); });
    EXPECT_EQ(error.code(), URLErrorCode::cannotConnectToHost);
    EXPECT_TRUE(HTTP::isConnectivityError(error));
    EXPECT_EQ(error.userDescription(), "No se pudo conectar con el servidor. (" + url.absoluteString() + ")");
    EXPECT_EQ(errorTypeName(error), "URLError");
}

TEST(HTTPTransport, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
    LoopbackServer server;
    test::TemporaryDirectory folder;
    // The file really exists, so the refusal must come from the scheme and can't be mistaken for a
    // missing file.
    test::writeFile(folder / "secret", "local file");
    server.redirect("/to-file", "file://" + (folder / "secret").string());
    const auto viaRedirect = transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/to-file")), HTTP::session(5s)); });
    EXPECT_EQ(viaRedirect.code(), URLErrorCode::unsupportedURL);
    EXPECT_FALSE(HTTP::isConnectivityError(viaRedirect));
    const URL file = URL::fromTrusted("file://" + (folder / "secret").string());
    EXPECT_EQ(transportErrorOf([&] { HTTP::send(HTTP::request(file), HTTP::session(5s)); }).code(),
              URLErrorCode::unsupportedURL);
}

TEST(HTTPTransport, AnUntrustedCertificateIsRefusedAndIsNoNetworkFault) {
    LoopbackServer server(LoopbackServer::Scheme::https);
    server.answer("/x", {200, "never"});
    const auto error = transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/x")), HTTP::session(5s)); });
    EXPECT_EQ(error.code(), URLErrorCode::serverCertificateUntrusted);
    EXPECT_FALSE(HTTP::isConnectivityError(error));
    // The refusal comes during the TLS handshake, so no request line or header has reached the
    // server.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPTransport, ARedirectLoopEnds) {
    LoopbackServer server;
    server.redirect("/a", "/b");
    server.redirect("/b", "/a");
    // With a 5 s timeout the total limit is 60 s. The expected code shows that a cap on redirects
    // ended the loop, not the clock.
    const auto error = transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/a")), HTTP::session(5s)); });
    EXPECT_EQ(error.code(), URLErrorCode::httpTooManyRedirects);
}

TEST(HTTPTransport, ServerSilentLongerThanTheTimeoutTimesOut) {
    LoopbackServer server;
    server.silent("/quiet", 20s);
    const auto started = std::chrono::steady_clock::now();
    // A timeout of 1 s still leaves 60 s in all, so it is the idle limit that must act. The 10 s
    // bound lies below both the server's 20 s of silence and that total.
    const auto error = transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/quiet")), HTTP::session(1s)); });
    EXPECT_EQ(error.code(), URLErrorCode::timedOut);
    EXPECT_TRUE(HTTP::isConnectivityError(error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HTTPTransport, AStopFromAnotherThreadEndsAWaitAtOnce) {
    LoopbackServer server;
    server.silent("/quiet", 20s);
    std::stop_source stop;
    // The thread is declared after the stop source, so it is joined before the source it refers to
    // is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto error =
        transportErrorOf([&] { HTTP::send(HTTP::request(server.url("/quiet")), HTTP::session(30s), stop.get_token()); });
    EXPECT_EQ(error.code(), URLErrorCode::cancelled);
    EXPECT_FALSE(HTTP::isConnectivityError(error));
    // The stop comes after about 200 ms. The session's 30 s and the server's 20 s are far away, so
    // only the stop can end the wait within this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST(HTTPTransport, ConnectivityTableNamesExactlyTheNoNetworkCodes) {
    const URLErrorCode yes[] = {URLErrorCode::notConnectedToInternet, URLErrorCode::timedOut,
                                URLErrorCode::cannotFindHost,         URLErrorCode::cannotConnectToHost,
                                URLErrorCode::networkConnectionLost,  URLErrorCode::dnsLookupFailed,
                                URLErrorCode::internationalRoamingOff, URLErrorCode::dataNotAllowed,
                                URLErrorCode::secureConnectionFailed, URLErrorCode::cannotLoadFromNetwork};
    const URLErrorCode no[] = {URLErrorCode::cancelled,       URLErrorCode::badURL,
                               URLErrorCode::unsupportedURL,  URLErrorCode::serverCertificateUntrusted,
                               URLErrorCode::badServerResponse, URLErrorCode::httpTooManyRedirects,
                               URLErrorCode::unknown};
    for (auto code : yes) EXPECT_TRUE(HTTP::isConnectivityError(URLError(code, "u"))) << urlErrorCodeName(code);
    for (auto code : no) EXPECT_FALSE(HTTP::isConnectivityError(URLError(code, "u"))) << urlErrorCodeName(code);
    EXPECT_FALSE(HTTP::isConnectivityError(LauncherError("x")));
    EXPECT_FALSE(HTTP::isConnectivityError(CancellationError()));
    // The overload for exception pointers looks at the exception inside. A null pointer holds none
    // and gives false.
    EXPECT_FALSE(HTTP::isConnectivityError(std::make_exception_ptr(HTTPStatusError(0, URL::fromTrusted("http://h/"), ""))));
    EXPECT_TRUE(HTTP::isConnectivityError(std::make_exception_ptr(URLError(URLErrorCode::timedOut, "u"))));
    EXPECT_FALSE(HTTP::isConnectivityError(std::exception_ptr()));
}

TEST(HTTPTransport, EveryCodeHasASpanishTextOfItsOwn) {
    std::set<std::string> texts;
    // The loop relies on the codes being numbered from 0 without gaps and on unknown being the
    // last. A new code belongs before unknown, or it is not checked. Two codes with the same text
    // leave the set one entry short.
    for (int i = 0; i <= static_cast<int>(URLErrorCode::unknown); ++i) {
        texts.insert(describeURLErrorCode(static_cast<URLErrorCode>(i)));
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(URLErrorCode::unknown) + 1);
}

TEST(HTTPTransport, AlreadyCancelledSendsNothing) {
    LoopbackServer server;
    server.answer("/x", {200, "ok"});
    std::stop_source stop;
    stop.request_stop();
    // A stop requested before the start gives CancellationError, whereas one during the transfer
    // gives a URLError with the code cancelled. Callers have to expect both.
    EXPECT_THROW(HTTP::send(HTTP::request(server.url("/x")), HTTP::session(5s), stop.get_token()), CancellationError);
    test::TemporaryDirectory folder;
    HTTP::DownloadOptions options;
    options.stop = stop.get_token();
    EXPECT_THROW(HTTP::download(server.url("/x"), folder / "out", options), CancellationError);
    EXPECT_TRUE(server.requests().empty());
    // The cancelled download must not leave an empty or partial file at the destination either.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace orvenkast
