#pragma once
// The input rules of the launcher's dialogs: the port and branch numbers of
// the connection form and the three codes a user types (the branch-change
// code, the PC installation code and the remote-support code). Pure
// functions over UTF-8 texts; any thread. The decimal reader and the
// trimming sets are the text rules' (`textRules`); this file only adds what
// the dialogs ask of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast::dialogRules {

/// A port typed in a form: `textRules::decimalInteger` (an optional "+" or
/// "-", ASCII digits, nothing else: " 5432" and "5432a" are refused, no
/// overflow) within 1 to 65535.
std::optional<std::int32_t> port(std::string_view text);
/// A branch typed in a form: the same reader, greater than 0.
std::optional<std::int64_t> branch(std::string_view text);

/// The branch-change code as it is sent: only the ten ASCII digits of
/// `typed`, in their order (blanks, dashes, letters, other scripts' digits
/// and combining marks all dropped).
std::string branchChangeDigits(std::string_view typed);
/// The branch-change code to send, when `typed` holds exactly 4 ASCII digits
/// (`branchChangeDigits`); no value otherwise.
std::optional<std::string> branchChangeCode(std::string_view typed);

/// Whether `typed` is a remote-support code: exactly 8 characters, each one
/// of the ten ASCII digits; taken as typed (a blank at either end makes 9).
bool isRemoteSupportCode(std::string_view typed);

/// How many user-perceived characters (grapheme clusters) of `text` are a
/// single ASCII letter or digit. "é" in either form counts nothing, also as
/// "e" followed by a combining accent; dashes and blanks count nothing.
std::size_t pcCodeSignificantCount(std::string_view text);
/// The PC installation code to send, when `typed`, trimmed of white space
/// and line breaks, holds exactly 8 ASCII letters or digits
/// (`pcCodeSignificantCount`): that trimmed text, dash, inner blanks and
/// letter case kept. No value otherwise.
std::optional<std::string> pcInstallationCode(std::string_view typed);
/// Whether "Usar código" may be pressed: the code trimmed of blanks and tabs
/// (not of line breaks) is not empty.
bool hasPcCodeInput(std::string_view typed);

}  // namespace orvenkast::dialogRules
