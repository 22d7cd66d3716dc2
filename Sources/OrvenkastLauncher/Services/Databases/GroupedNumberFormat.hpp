#pragma once
// Large counts in status lines ("La sucursal tiene 12,345 transacciones
// pendientes…") are written with the current locale's grouping separators:
// on macOS the user's own locale (System Settings), on Linux the LC_NUMERIC
// of the environment (LC_ALL, then LC_NUMERIC, then LANG). The locales' rules
// are CLDR's, through QtCore's QLocale, the same data on both systems: so
// es_MX.UTF-8 gives "12,345" (glibc's own es_MX data would give a narrow
// no-break space), and C or POSIX "12345". Digits are always ASCII and come
// from std::to_chars, never printf. Counts inside other lines, line numbers
// and MB figures stay plain decimal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvenkast {

class GroupedNumberFormat {
public:
    /// Groups of `groupSizes` digits counted from the right, the last size
    /// repeating ({3}: thousands; {3, 2}: 12,34,56,789), joined by
    /// `separator` (UTF-8, any length). An empty separator, no sizes, or a
    /// size of 0 or below gives plain decimal.
    GroupedNumberFormat(std::string separator, std::vector<int> groupSizes);

    /// Plain decimal, no grouping.
    static GroupedNumberFormat plain();
    /// The current locale's rule (QLocale::system(), see above; Qt reads the
    /// environment once per process). A locale that Qt does not know, or one
    /// that does not group, gives plain decimal. Never throws but
    /// std::bad_alloc; any thread.
    static GroupedNumberFormat current();
    /// The rule of a named locale ("es_MX.UTF-8"; codeset and modifier
    /// ignored). Pure; any thread.
    static GroupedNumberFormat forLocaleName(std::string_view name);

    /// "-12,345" for -12345 under {",", {3}}. Pure; any thread.
    std::string format(std::int64_t value) const;
    std::string operator()(std::int64_t value) const { return format(value); }

    const std::string& separator() const { return separator_; }
    const std::vector<int>& groupSizes() const { return groupSizes_; }

private:
    std::string separator_;
    std::vector<int> groupSizes_;
};

}  // namespace orvenkast
