#include "Views/Dialogs/DialogRules.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include "Text/TextRules.hpp"

namespace orvenkast::dialogRules {

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

bool isASCIILetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

std::optional<std::int32_t> port(std::string_view text) {
    const std::optional<std::int64_t> value = textRules::decimalInteger(text);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int64_t> branch(std::string_view text) {
    const std::optional<std::int64_t> value = textRules::decimalInteger(text);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

std::string branchChangeDigits(std::string_view typed) {
    // Byte by byte: a UTF-8 sequence of another script never holds an
    // ASCII byte, so only the ten ASCII digits themselves are kept.
    std::string digits;
    for (const char c : typed) {
        if (isASCIIDigit(c)) digits.push_back(c);
    }
    return digits;
}

std::optional<std::string> branchChangeCode(std::string_view typed) {
    std::string digits = branchChangeDigits(typed);
    if (digits.size() != 4) return std::nullopt;
    return digits;
}

bool isRemoteSupportCode(std::string_view typed) {
    // Eight bytes that are all ASCII digits are exactly eight characters
    // that are; any other character makes a byte outside '0'..'9'.
    if (typed.size() != 8) return false;
    for (const char c : typed) {
        if (!isASCIIDigit(c)) return false;
    }
    return true;
}

std::size_t pcCodeSignificantCount(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t count = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // A cluster counts only when it is one code unit that is an ASCII
        // letter or digit: "e" with a combining accent is two and counts nothing.
        if (end - start == 1 && isASCIILetterOrDigit(string.at(start))) ++count;
        start = end;
    }
    return count;
}

std::optional<std::string> pcInstallationCode(std::string_view typed) {
    std::string trimmed = textRules::trimWhiteSpaceAndLineBreaks(typed);
    if (pcCodeSignificantCount(trimmed) != 8) return std::nullopt;
    return trimmed;
}

bool hasPcCodeInput(std::string_view typed) { return !textRules::trimBlanksAndTabs(typed).empty(); }

}  // namespace orvenkast::dialogRules
