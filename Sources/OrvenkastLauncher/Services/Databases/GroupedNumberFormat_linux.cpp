#include <langinfo.h>
#include <locale.h>

#include <climits>

#include "Foundation/Text.hpp"
#include "Services/Databases/GroupedNumberFormat.hpp"

namespace orvenkast {

GroupedNumberFormat GroupedNumberFormat::current() {
    // A locale object of our own, read from the environment: the process's
    // global locale (which a library may have set) plays no part, and
    // nothing global changes.
    const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) return plain();
    const std::string separator = ::nl_langinfo_l(THOUSEP, numeric);
    // POSIX grouping: one byte per group from the right; CHAR_MAX ends the
    // grouping, the end of the text repeats the last size.
    std::vector<int> sizes;
    for (const char* size = ::nl_langinfo_l(GROUPING, numeric); *size != '\0' && *size != CHAR_MAX; ++size) {
        sizes.push_back(static_cast<unsigned char>(*size));
    }
    ::freelocale(numeric);
    if (!text::isValidUTF8(separator)) return plain();
    return GroupedNumberFormat(separator, sizes);
}

}  // namespace orvenkast
