#include <gtest/gtest.h>

#include "Foundation/URL.hpp"

using namespace orvenkast;

TEST(URL, ParseAcceptsAbsoluteURLsOnly) {
    struct Case {
        const char* input;
        bool parses;
    };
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

TEST(URL, AppendingPathComponentEncodesOutsideInputAsOneSegment) {
    const URL base = *URL::parse("https://erp.example.com/erp/pc/enroll");
    EXPECT_EQ(base.appendingPathComponent("acme").absoluteString(), "https://erp.example.com/erp/pc/enroll/acme");
    EXPECT_EQ(base.appendingPathComponent("a b?c#d%e/f").absoluteString(),
              "https://erp.example.com/erp/pc/enroll/a%20b%3Fc%23d%25e%2Ff");
    EXPECT_EQ(base.appendingPathComponent("ñ").absoluteString(), "https://erp.example.com/erp/pc/enroll/%C3%B1");
    EXPECT_EQ(base.appendingPathComponent("..").absoluteString(), "https://erp.example.com/erp/pc/enroll/%2E%2E");
    EXPECT_EQ(URL::parse("https://h/api/")->appendingPathComponent("x").absoluteString(), "https://h/api/x");
    EXPECT_EQ(URL::parse("https://h")->appendingPathComponent("x").absoluteString(), "https://h/x");
    EXPECT_EQ(URL::parse("https://h/a?q=1")->appendingPathComponent("b").absoluteString(), "https://h/a/b?q=1");
    // An empty query or fragment mark never swallows the segment.
    for (const char* text : {"https://h/a?", "https://h/a#", "https://h/a?#"}) {
        const URL appended = URL::parse(text)->appendingPathComponent("b");
        EXPECT_EQ(appended.path(), "/a/b") << text;
        EXPECT_FALSE(appended.query().has_value()) << text;
    }
    EXPECT_EQ(URL::parse("https://h/r")->appendingPath("macos/1.0/list.txt").absoluteString(),
              "https://h/r/macos/1.0/list.txt");
}

TEST(URL, ResolvesRelativeReferences) {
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
