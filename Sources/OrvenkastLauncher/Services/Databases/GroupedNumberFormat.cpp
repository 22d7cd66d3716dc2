/*
 * Writes integers in decimal with a locale's digit grouping. A QLocale is boiled down to a
 * separator and a list of group sizes, the constructor turns an unusable pair into the empty one
 * that stands for plain decimal, and format() cuts the digits by those sizes from the right.
 */
#include "Services/Databases/GroupedNumberFormat.hpp"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <charconv>

namespace orvenkast {

namespace {

// Qt knows each locale's separator and group sizes (CLDR) but tells only the
// separator: the sizes are read off a number long enough to show the
// primary group and the one after it.
GroupedNumberFormat fromLocale(const QLocale& locale) {
    if (locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) return GroupedNumberFormat::plain();
    const QString separator = locale.groupSeparator();
    if (separator.isEmpty()) return GroupedNumberFormat::plain();
    // 1234567890123456789 comes back as 1,234,...,456,789 where groups are of three, giving {3},
    // and as 12,34,...,56,789 where the later groups are of two, giving {3, 2}.
    const QStringList groups = locale.toString(static_cast<qlonglong>(1234567890123456789LL)).split(separator);
    // With only two groups the second from the right is also the leftmost, which may be cut short,
    // so its length would prove nothing.
    if (groups.size() < 3) return GroupedNumberFormat::plain();
    // Counted in code points: a digit outside the BMP takes two UTF-16 units in a QString.
    const auto length = [](const QString& group) { return static_cast<int>(group.toUcs4().size()); };
    const int primary = length(groups[groups.size() - 1]);
    const int secondary = length(groups[groups.size() - 2]);
    std::vector<int> sizes{primary};
    if (secondary != primary) sizes.push_back(secondary);
    return GroupedNumberFormat(separator.toStdString(), sizes);
}

}  // namespace

GroupedNumberFormat::GroupedNumberFormat(std::string separator, std::vector<int> groupSizes)
    : separator_(std::move(separator)), groupSizes_(std::move(groupSizes)) {
    // A size of 0 would keep the loop in format() from ending. Both fields are cleared together,
    // so format() need only test the sizes.
    if (separator_.empty() || groupSizes_.empty() ||
        std::any_of(groupSizes_.begin(), groupSizes_.end(), [](int size) { return size <= 0; })) {
        separator_.clear();
        groupSizes_.clear();
    }
}

GroupedNumberFormat GroupedNumberFormat::plain() { return GroupedNumberFormat({}, {}); }

GroupedNumberFormat GroupedNumberFormat::current() { return fromLocale(QLocale::system()); }

GroupedNumberFormat GroupedNumberFormat::forLocaleName(std::string_view name) {
    return fromLocale(QLocale(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
}

std::string GroupedNumberFormat::format(std::int64_t value) const {
    // The longest value, INT64_MIN, takes 20 characters, so the conversion cannot fail for lack of
    // room.
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    // The sign must not count as a digit: -123 under {3} would become "-,123".
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.remove_prefix(1);
    }
    if (groupSizes_.empty()) return sign + std::string(digits);

    // Groups from the right, then joined from the left.
    std::vector<std::string_view> groups;
    std::size_t remaining = digits.size();
    std::size_t index = 0;
    while (remaining > 0) {
        // Past the end of the list the last size repeats: 123456789 under {3, 2} is cut into 789,
        // 56, 34 and 12.
        const auto size = static_cast<std::size_t>(groupSizes_[std::min(index, groupSizes_.size() - 1)]);
        const std::size_t take = std::min(size, remaining);
        groups.push_back(digits.substr(remaining - take, take));
        remaining -= take;
        ++index;
    }
    std::string result = sign;
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        if (group != groups.rbegin()) result += separator_;
        result += *group;
    }
    return result;
}

}  // namespace orvenkast
