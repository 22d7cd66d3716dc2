#pragma once
// Text rules that the launcher's registry, configuration, client files and
// dialogs share: the one decimal reader for sizes, branches and ports, the
// two trimming sets, and the Unicode operations that go through QtCore
// (lower case, user-perceived characters). Texts are std::string holding
// UTF-8; every function is pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast::textRules {

/// A whole text read as a signed 64-bit decimal: an optional "+" or "-",
/// then one or more ASCII digits 0-9, and nothing else (no blanks, no other
/// digits). No value for anything else, also for a value outside the int64
/// range. (`text::toInteger` and std::from_chars refuse the "+".)
std::optional<std::int64_t> decimalInteger(std::string_view text);

/// "Blanks and tabs": a space separator (Unicode category Zs) or U+0009.
/// Line breaks are not in this set.
bool isBlankOrTab(char32_t codePoint);
/// "White space and line breaks": blanks and tabs, plus LF, CR, VT, FF,
/// U+0085, U+2028 and U+2029.
bool isWhiteSpaceOrLineBreak(char32_t codePoint);

/// Removes blanks and tabs from both ends. Bytes that are not valid UTF-8
/// are never removed and never changed, so a check that follows still sees
/// them.
std::string trimBlanksAndTabs(std::string_view text);
/// Removes white space and line breaks from both ends, with the same
/// treatment of invalid bytes.
std::string trimWhiteSpaceAndLineBreaks(std::string_view text);

/// The Unicode lower-case form (QString::toLower: the full mapping, no
/// locale). Invalid UTF-8 comes back with U+FFFD in its place.
std::string lowercased(std::string_view text);
/// Whether two texts have the same lower-case form: how names and keys are
/// matched ignoring case.
bool equalIgnoringCase(std::string_view a, std::string_view b);

/// Number of user-perceived characters (extended grapheme clusters); invalid
/// UTF-8 counts as U+FFFD.
std::size_t userPerceivedCharacterCount(std::string_view text);
/// The first `count` user-perceived characters, never cut inside one
/// (a letter keeps its combining marks, an emoji sequence stays whole).
/// Invalid UTF-8 comes back as U+FFFD.
std::string prefixUserPerceivedCharacters(std::string_view text, std::size_t count);

/// The Unicode canonical composition (NFC, QString::normalized): "e" and a
/// combining acute accent become "é", so two ways of typing one name
/// compare equal. Invalid UTF-8 comes back with U+FFFD in its place.
std::string normalizedNFC(std::string_view text);
/// Whether two texts are equal after NFC: how a typed confirmation is
/// compared with a name (letter case counts).
bool equalAfterNFC(std::string_view a, std::string_view b);

}  // namespace orvenkast::textRules
