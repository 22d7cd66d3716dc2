#pragma once
// A small matcher for the shapes that tests check (identifiers, log line
// prefixes), in place of std::regex, whose instantiation makes a test file
// take many times longer to compile.
//
// The pattern must match the whole text. It is a sequence of atoms, each
// optionally followed by a quantifier:
//   atoms        a literal character; "." any byte; "\d" an ASCII digit;
//                "\<c>" the character c itself (for ". [ ] { } + * ? \");
//                "[…]" one byte of a set: characters and ranges ("0-9A-F"),
//                "[^…]" any byte but those
//   quantifiers  "{n}", "{n,m}", "+", "*", "?"
// No groups, alternatives or anchors. Bytes are matched one by one, so a
// multi-byte UTF-8 character counts as several bytes.

#include <string_view>

namespace orvenkast::test {

/// Whether the whole `text` has the shape `pattern`. Throws
/// std::invalid_argument for a pattern outside the forms above.
bool matchesPattern(std::string_view text, std::string_view pattern);

}  // namespace orvenkast::test
