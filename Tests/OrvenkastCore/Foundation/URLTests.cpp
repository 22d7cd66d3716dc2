/*
 * Exercises URL parsing, joining, reference resolution and the checks that decide where a
 * credential may go. Parsing comes first in each test: a text becomes a URL, and its parts or the
 * answers of isSecureOrLoopback, isInFolder and folderOf are compared with a table. The joining
 * tests and the folder tests belong together, since the former show that outside input stays one
 * segment and the latter that a path with disguised separators or dot segments is not taken as
 * lying below a base.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Foundation/URL.hpp"

using namespace orvenkast;

TEST(URL, ParseAcceptsAbsoluteURLsOnly) {
    struct Case {
        const char* input;
        bool parses;
    };
    // A scheme and a host are both required, and a blank or line feed refuses the whole text
    // instead of being encoded.
    const Case cases[] = {
        {"https://downloads.example.com/orvenkast", true},
        {"http://127.0.0.1:8080", true},
        {"https://[::1]:9/x", true},
        {"", false},
        {"downloads.example.com/orvenkast", false},
        {"https://", false},
        {"https://exa mple.com", false},
        {"https://example.com/a\nb", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(URL::parse(c.input).has_value(), c.parses) << c.input;
    EXPECT_EQ(URL::parse("https://h.example/orvenkast")->absoluteString(), "https://h.example/orvenkast");
}

// Plain server addresses are accepted without asking libcurl; the parts
// read back through libcurl show that it takes each of them the same way,
// and texts just outside that shape get libcurl's own answer.
TEST(URL, PlainServerAddressesParseAsLibcurlReadsThem) {
    struct Case {
        const char* name;
        const char* input;
        bool parses;
        const char* scheme;
        const char* host;
        // Empty when the text names no port; the scheme's default port is not filled in.
        std::optional<int> port;
        const char* path;
    };
    // The text is kept as given even where a part reads differently: ":080" yields port 80 and
    // "h.example:" yields no port, yet absoluteString returns the input. Host letters keep their
    // case, and an IPv6 host keeps its brackets.
    const Case cases[] = {
        {"host alone", "https://downloads.example.com", true, "https", "downloads.example.com", {}, ""},
        {"closing slash", "https://downloads.example.com/", true, "https", "downloads.example.com", {}, "/"},
        {"upper case and hyphens", "https://Portal-1.Example.COM/api/", true, "https", "Portal-1.Example.COM", {},
         "/api/"},
        {"loopback with port", "http://127.0.0.1:9/", true, "http", "127.0.0.1", 9, "/"},
        {"highest port", "http://localhost:65535/x", true, "http", "localhost", 65535, "/x"},
        {"IPv6 loopback", "http://[::1]:8080/a.b_c~d-e/", true, "http", "[::1]", 8080, "/a.b_c~d-e/"},
        {"port too high", "https://h.example:65536", false, "", "", {}, ""},
        {"port of six digits", "https://h.example:100000/", false, "", "", {}, ""},
        {"port with a leading zero", "https://h.example:080/", true, "https", "h.example", 80, "/"},
        {"empty label", "https://a..b/", true, "https", "a..b", {}, "/"},
        {"hyphen at a label's end", "https://a-.example/", true, "https", "a-.example", {}, "/"},
        {"empty port", "https://h.example:/x", true, "https", "h.example", {}, "/x"},
        {"encoded path", "https://h.example/a%20b", true, "https", "h.example", {}, "/a%20b"},
        {"other scheme", "ftp://h.example/x", true, "ftp", "h.example", {}, "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = URL::parse(c.input);
        // The rows that are refused leave the other columns blank, so the loop moves on before
        // comparing them. ASSERT also protects the dereferences below when a URL is missing
        // unexpectedly.
        ASSERT_EQ(url.has_value(), c.parses);
        if (!url) continue;
        EXPECT_EQ(url->absoluteString(), c.input);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
    }
}

TEST(URL, AppendingPathComponentEncodesOutsideInputAsOneSegment) {
    const URL base = *URL::parse("https://erp.example.com/erp/pc/enroll");
    EXPECT_EQ(base.appendingPathComponent("acme").absoluteString(), "https://erp.example.com/erp/pc/enroll/acme");
    // "?", "#" and "/" would otherwise end the path or start a new segment. "%" is encoded as
    // well, so input that already looks encoded is taken literally: "d%e" becomes "d%25e".
    EXPECT_EQ(base.appendingPathComponent("a b?c#d%e/f").absoluteString(),
              "https://erp.example.com/erp/pc/enroll/a%20b%3Fc%23d%25e%2Ff");
    EXPECT_EQ(base.appendingPathComponent("ñ").absoluteString(), "https://erp.example.com/erp/pc/enroll/%C3%B1");
    // A plain ".." would be a step up to the parent folder, so both dots are encoded here, though
    // dots in ordinary names are not.
    EXPECT_EQ(base.appendingPathComponent("..").absoluteString(), "https://erp.example.com/erp/pc/enroll/%2E%2E");
    // Exactly one "/" separates base and segment, whether the base ends in one, has no path at all
    // or has neither.
    EXPECT_EQ(URL::parse("https://h/api/")->appendingPathComponent("x").absoluteString(), "https://h/api/x");
    EXPECT_EQ(URL::parse("https://h")->appendingPathComponent("x").absoluteString(), "https://h/x");
    // The segment goes into the path, ahead of the query, which is kept.
    EXPECT_EQ(URL::parse("https://h/a?q=1")->appendingPathComponent("b").absoluteString(), "https://h/a/b?q=1");
    // An empty query or fragment mark never swallows the segment.
    for (const char* text : {"https://h/a?", "https://h/a#", "https://h/a?#"}) {
        const URL appended = URL::parse(text)->appendingPathComponent("b");
        EXPECT_EQ(appended.path(), "/a/b") << text;
        EXPECT_FALSE(appended.query().has_value()) << text;
    }
    // appendingPath takes several segments at once and keeps their "/" as separators, so it does
    // not confine its argument to one segment as appendingPathComponent does.
    EXPECT_EQ(URL::parse("https://h/r")->appendingPath("macos/1.0/list.txt").absoluteString(),
              "https://h/r/macos/1.0/list.txt");
}

TEST(URL, ResolvesRelativeReferences) {
    // The final "/" matters: a relative reference replaces whatever follows the last slash of the
    // base, so without it "api" would be lost. A reference that starts with "/" replaces the whole
    // path.
    const URL api = *URL::parse("https://portal.example.com/api/");
    EXPECT_EQ(api.resolving("remote-support/enroll")->absoluteString(),
              "https://portal.example.com/api/remote-support/enroll");
    EXPECT_EQ(api.resolving("/other")->absoluteString(), "https://portal.example.com/other");
}

TEST(URL, SecureOrLoopbackTable) {
    struct Case {
        const char* input;
        bool expected;
    };
    const Case cases[] = {
        {"https://example.com", true},     {"http://127.0.0.1:1", true},  {"http://127.9.8.7/x", true},
        {"http://localhost:80", true},     {"http://[::1]:5/", true},     {"http://example.com", false},
        {"http://128.0.0.1", false},       {"http://127.0.0.1.evil.com", false},
        {"file:///etc/passwd", false},     {"ftp://127.0.0.1/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(URL::parse(c.input)->isSecureOrLoopback(), c.expected) << c.input;
}

TEST(URL, InFolderKeepsACredentialBelowItsBase) {
    const URL base = URL::fromTrusted("https://portal.example.com/api/");
    struct Case {
        const char* candidate;
        bool inside;
    };
    // Scheme, host and port must equal the base's, and user information is refused. The path must
    // start with "/api/" including its last slash, which keeps "/apix" out. Dot segments, encoded
    // or not, and encoded slashes or backslashes in the path are refused because a server may
    // decode them and land elsewhere; "%2F" in a query is harmless to this check and "%20" is
    // allowed.
    const Case cases[] = {
        {"https://portal.example.com/api/", true},
        {"https://portal.example.com/api/remote-support/enroll", true},
        {"https://portal.example.com/api/device/abc%20def/heartbeat?x=%2F", true},
        {"https://portal.example.com/apix", false},
        {"https://portal.example.com/outside/api/", false},
        {"https://portal.example.com/api/../admin", false},
        {"https://portal.example.com/api/%2e%2E/admin", false},
        {"https://portal.example.com/api/devices/..%2F..%2Fadmin/heartbeat", false},
        {"https://portal.example.com/api/%2E%2E%5cadmin", false},
        {"https://portal.example.com/api/a%5Cb", false},
        {"http://portal.example.com/api/x", false},
        {"https://portal.example.com:8443/api/x", false},
        {"https://evil.example.com/api/x", false},
        {"https://portal.example.com.evil.example/api/x", false},
        {"https://user@portal.example.com/api/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInFolder(URL::fromTrusted(c.candidate), base), c.inside) << c.candidate;
    }
    // A base without a final "/" has the folder it lies in.
    EXPECT_EQ(folderOf(URL::fromTrusted("https://h.example/api/x?y#z")), "https://h.example/api/");
    // An empty path counts as "/", so a base that is only a host contains the paths of that host,
    // as the next check shows.
    EXPECT_EQ(folderOf(URL::fromTrusted("https://h.example")), "https://h.example/");
    EXPECT_TRUE(isInFolder(URL::fromTrusted("https://h.example/erp/pc/token/x"), URL::fromTrusted("https://h.example")));
}

TEST(URL, AmbiguousPathSegmentsTable) {
    struct Case {
        const char* text;
        bool ambiguous;
    };
    // A segment is ambiguous when it reads as "." or ".." once %2E is decoded in either letter
    // case, or when it holds a backslash or an encoded "/" or "\". A segment of three dots is an
    // ordinary name.
    const Case cases[] = {
        {"remote-support/enroll", false},
        {"device/abc-123/heartbeat", false},
        {"a/./b", true},
        {"a/../b", true},
        {"a/%2e/b", true},
        {"a/%2E%2e/b", true},
        {"a/.%2E/b", true},
        {"a/%2e./b", true},
        {"devices/..%2F..%2Fadmin/heartbeat", true},
        {"a%2fb", true},
        {"%2E%2E%5Cadmin", true},
        {"a%5cb", true},
        {"a\\b", true},
        {"...", false},
        {"a?next=../x", false},  // only the path counts
        {"a#%2F", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasAmbiguousPathSegment(c.text), c.ambiguous) << c.text;
    }
}
