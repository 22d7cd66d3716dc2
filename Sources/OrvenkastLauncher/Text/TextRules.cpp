/*
 * Reads decimals, and trims, compares and cuts UTF-8 text by two roads. Trimming works on the
 * original bytes: codePointSpans finds where each code point lies, trimmed walks inwards from both
 * ends, and the result is cut from the input. Case, NFC and character counting go through a
 * QString, which puts U+FFFD for bad bytes, so two differently damaged texts may compare equal
 * there.
 */
#include "Text/TextRules.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include <limits>
#include <vector>

namespace orvenkast::textRules {

namespace {

// The bytes [begin, end) of the input; successive spans touch, so they cover the text without
// gaps. A real U+FFFD has the same codePoint as a bad byte, and `valid` tells them apart.
struct CodePointSpan {
    char32_t codePoint;  // U+FFFD for a byte that starts no valid sequence
    std::size_t begin;
    std::size_t end;
    bool valid;
};

// Splits UTF-8 into code points with their byte positions; each byte that
// starts no well-formed sequence is one invalid span of its own.
std::vector<CodePointSpan> codePointSpans(std::string_view text) {
    std::vector<CodePointSpan> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        // A length of 0 marks a byte that cannot lead. The bounds test comes before the loop, so a
        // sequence cut off at the end is never read past it.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Six bits per continuation byte: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
                // 0xE9, "é".
                value = (value << 6) | (next & 0x3F);
            }
        }
        // Well-shaped bytes can still be wrong: E0 80 80 gives 0, below its minimum 0x800; ED A0
        // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (valid && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) valid = false;
        if (valid) {
            spans.push_back({value, i, i + length, true});
            i += length;
        } else {
            spans.push_back({0xFFFD, i, i + 1, false});
            // One byte only, so a good character after a broken lead is kept: C3 41 gives a bad
            // span, then "A".
            i += 1;
        }
    }
    return spans;
}

template <typename InSet>
std::string trimmed(std::string_view text, InSet inSet) {
    const auto spans = codePointSpans(text);
    std::size_t first = 0;
    std::size_t last = spans.size();
    while (first < last && spans[first].valid && inSet(spans[first].codePoint)) ++first;
    while (last > first && spans[last - 1].valid && inSet(spans[last - 1].codePoint)) --last;
    // Nothing is left of an empty or wholly trimmed text, and spans[first] would lie past the end.
    if (first == last) return {};
    return std::string(text.substr(spans[first].begin, spans[last - 1].end - spans[first].begin));
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds INT64_MIN.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as overflow is undefined. At -922337203685477580 a digit 8
        // passes and reaches INT64_MIN exactly; for a 9 the limit is -922337203685477579, so it is
        // refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // INT64_MIN has no positive counterpart: 9223372036854775808 is accepted only with a minus
    // sign.
    if (value == lowest) return std::nullopt;
    return -value;
}

bool isBlankOrTab(char32_t codePoint) {
    return codePoint == U'\t' || QChar::category(codePoint) == QChar::Separator_Space;
}

bool isWhiteSpaceOrLineBreak(char32_t codePoint) {
    switch (codePoint) {
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case U'\u0085':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            return isBlankOrTab(codePoint);
    }
}

std::string trimBlanksAndTabs(std::string_view text) { return trimmed(text, isBlankOrTab); }

std::string trimWhiteSpaceAndLineBreaks(std::string_view text) { return trimmed(text, isWhiteSpaceOrLineBreak); }

std::string lowercased(std::string_view text) { return toStdString(toQString(text).toLower()); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Lower case is not case folding: "ß" and "SS" stay different.
    return toQString(a).toLower() == toQString(b).toLower();
}

std::size_t userPerceivedCharacterCount(std::string_view text) {
    const QString string = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

std::string prefixUserPerceivedCharacters(std::string_view text, std::size_t count) {
    const QString string = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // A count beyond the text ends here, and the whole text is returned.
        if (next < 0) break;
        end = next;
    }
    // `end` counts UTF-16 units, so it can cut the QString but not the UTF-8 input.
    return toStdString(string.left(end));
}

std::string normalizedNFC(std::string_view text) {
    return toStdString(toQString(text).normalized(QString::NormalizationForm_C));
}

bool equalAfterNFC(std::string_view a, std::string_view b) {
    return toQString(a).normalized(QString::NormalizationForm_C) ==
           toQString(b).normalized(QString::NormalizationForm_C);
}

}  // namespace orvenkast::textRules
