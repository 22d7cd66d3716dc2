// Which texts the workspace opens as URLs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/SelfUpdate/Workspace.hpp"

namespace orvenkast {
namespace {

// The rows pin down a shape, not a list of schemes: a letter first, then letters, digits, plus,
// minus or dots up to the colon, and no blank or control character in the rest.
TEST(Workspace, OnlyAbsoluteURLsWithoutBlanksAreOpened) {
    struct Case {
        const char* name;
        std::string text;
        bool openable;
    };
    const std::vector<Case> cases = {
        {"a privacy pane", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", true},
        {"a web address", "https://example.com/a?b=c", true},
        {"a scheme with digits, plus and dots", "a1+b.c-d:x", true},
        {"a file path", "/Applications/RustDesk.app", false},
        {"a relative path", "Privacy_Accessibility", false},
        {"no scheme before the colon", ":privacy", false},
        {"a scheme beginning with a digit", "1x:privacy", false},
        {"a blank", "x-apple.systempreferences:com.apple preference", false},
        {"a line feed", "https://example.com/\nother", false},
        {"a control character", std::string("https://example.com/\x01"), false},
        {"empty", "", false},
    };
    // EXPECT_EQ does not leave the loop, so one run reports each failing row, and the name tells
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(Workspace::isOpenableURL(c.text), c.openable) << c.name;
}

}  // namespace
}  // namespace orvenkast
