#include "Services/Databases/SQLSanitizer.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast {

namespace {

using Rewrite = LineFilter::Rewrite;
constexpr std::size_t kNotFound = std::string_view::npos;

constexpr bool isLetterOrUnderscore(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool isWordByte(char c) { return isLetterOrUnderscore(c) || (c >= '0' && c <= '9'); }

// The rewritten ownership statements name the managed superuser unquoted, so
// it must read the same unquoted: lower-case letters, digits and "_", not
// beginning with a digit, within PostgreSQL's 63 bytes.
constexpr bool isPlainLowerCaseIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    if (!((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_')) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}
static_assert(isPlainLowerCaseIdentifier(AppConfig::postgresSuperuser),
              "the managed superuser is written unquoted into rewritten ownership statements");

bool isSafeRole(std::string_view role) {
    if (role.empty() || !isLetterOrUnderscore(role[0])) return false;
    for (const char c : role) {
        if (!isWordByte(c)) return false;
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `lowerPrefix` is ASCII lower case; on bytes read as Latin-1 only the ASCII
// letters fold to ASCII, so this is the lower-cased comparison.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// The prefix followed by " " or ";".
bool startsWithWord(std::string_view text, std::string_view prefix) {
    return text.size() > prefix.size() && startsWith(text, prefix) &&
           (text[prefix.size()] == ' ' || text[prefix.size()] == ';');
}

// (CREATE|ALTER|DROP) (ROLE|USER|DATABASE|TABLESPACE|EXTENSION)( |;)
bool isAdministrativeStatement(std::string_view text) {
    std::string_view rest;
    if (startsWith(text, "CREATE ")) {
        rest = text.substr(7);
    } else if (startsWith(text, "ALTER ")) {
        rest = text.substr(6);
    } else if (startsWith(text, "DROP ")) {
        rest = text.substr(5);
    } else {
        return false;
    }
    for (const std::string_view object : {"ROLE", "USER", "DATABASE", "TABLESPACE", "EXTENSION"}) {
        if (startsWithWord(rest, object)) return true;
    }
    return false;
}

bool isAdministrative(std::string_view text) {
    return isAdministrativeStatement(text) || startsWith(text, "SET SESSION AUTHORIZATION ");
}

// psql skips these before a command of its own, as it does before SQL.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool isMetaCommandAfterBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i < text.size() && text[i] == '\\';
}

constexpr std::string_view kAdministrative = "El SQL contiene una instrucción administrativa no permitida en la línea ";

// ALTER .+ OWNER TO ("?[A-Za-z_][A-Za-z0-9_$]*"?);  — where the capture
// starts, or kNotFound. The capture holds no blank, so only the last
// " OWNER TO " can begin it.
std::size_t ownerCapture(std::string_view text) {
    if (!startsWith(text, "ALTER ") || !endsWith(text, ";")) return kNotFound;
    constexpr std::string_view marker = " OWNER TO ";
    const std::size_t at = text.rfind(marker);
    if (at == kNotFound || at < 7) return kNotFound;
    const std::size_t start = at + marker.size();
    const std::size_t end = text.size() - 1;
    if (start >= end) return kNotFound;
    std::size_t i = start;
    if (text[i] == '"') ++i;
    if (i >= end || !isLetterOrUnderscore(text[i])) return kNotFound;
    ++i;
    while (i < end && (isWordByte(text[i]) || text[i] == '$')) ++i;
    if (i < end && text[i] == '"') ++i;
    return i == end ? start : kNotFound;
}

// ^(GRANT .+ TO |REVOKE .+ FROM |ALTER DEFAULT PRIVILEGES )
bool isPermissionStatement(std::string_view text) {
    if (startsWith(text, "GRANT ")) return text.find(" TO ", 7) != kNotFound;
    if (startsWith(text, "REVOKE ")) return text.find(" FROM ", 8) != kNotFound;
    return startsWith(text, "ALTER DEFAULT PRIVILEGES ");
}

// ^(ALTER|GRANT|REVOKE|SET|CREATE|DROP) .*(OWNER TO| TO| FROM|AUTHORIZATION) user[A-Za-z0-9_]*(;|$)
bool referencesRole(std::string_view text) {
    std::size_t start = kNotFound;
    for (const std::string_view verb : {"ALTER ", "GRANT ", "REVOKE ", "SET ", "CREATE ", "DROP "}) {
        if (startsWith(text, verb)) {
            start = verb.size();
            break;
        }
    }
    if (start == kNotFound) return false;
    // "OWNER TO" ends in " TO", so " TO" before " user" covers both.
    const auto precededBy = [&](std::size_t at, std::string_view word) {
        return at >= start + word.size() && text.substr(at - word.size(), word.size()) == word;
    };
    for (std::size_t at = text.find(" user", start); at != kNotFound; at = text.find(" user", at + 1)) {
        if (!precededBy(at, " TO") && !precededBy(at, " FROM") && !precededBy(at, "AUTHORIZATION")) continue;
        std::size_t end = at + 5;
        while (end < text.size() && isWordByte(text[end])) ++end;
        if (end == text.size() || text[end] == ';') return true;
    }
    return false;
}

}  // namespace

SQLSanitizer::Run::Run(std::string expectedRole) : expectedRole_(std::move(expectedRole)) {
    if (!isSafeRole(expectedRole_)) {
        throw LauncherError("El usuario PostgreSQL anterior no es un identificador seguro.");
    }
}

void SQLSanitizer::Run::refuse(std::string_view what) const {
    throw LauncherError(std::string(what) + text::fromInteger(lineNumber_) + ".");
}

void SQLSanitizer::Run::ensureExpected(std::string_view role) const {
    if (!startsWith(role, "user") || role == expectedRole_) return;
    // The role is ASCII: letters, digits, "_" and "$".
    refuse("El SQL referencia al usuario inesperado '" + std::string(role) + "' en la línea ");
}

Rewrite SQLSanitizer::Run::rewrite(std::string_view line) {
    ++lineNumber_;
    bool shortened = false;
    if (lineNumber_ == 1 && startsWith(line, "\xEF\xBB\xBF")) {
        line.remove_prefix(3);
        shortened = true;
    }
    const bool hadCR = !line.empty() && line.back() == '\r';
    const std::string_view text = hadCR ? line.substr(0, line.size() - 1) : line;
    const Rewrite unchanged = shortened ? Rewrite::replace(line) : Rewrite::keep();

    if (inCopy_) {
        if (text == "\\.") inCopy_ = false;
        return unchanged;
    }
    // Every rule past COPY data begins with one of these bytes; anything else
    // (an INSERT, a comment) is passed on without a look, and an indented
    // line after a look at its leading blanks.
    if (text.empty()) return unchanged;
    switch (text[0]) {
        case 'A': case 'C': case 'D': case 'G': case 'R': case 'S': case 's':
            break;
        case '\\':
            // A backslash starts a command of psql itself: a shell command, a
            // file read or written, a variable, another connection. A dump
            // holds none but pg_dump's own \restrict pair, which is dropped.
            if (isUnsupported(text)) return Rewrite::drop();
            refuse(kAdministrative);
        case ' ': case '\t': case '\r': case '\f': case '\v':
            if (isMetaCommandAfterBlanks(text)) refuse(kAdministrative);
            return unchanged;
        default:
            return unchanged;
    }
    if (startsWith(text, "COPY ") && endsWith(text, " FROM stdin;")) {
        // Through the line filter, the data lines are counted, not seen, and
        // the block's end is the next line here.
        inCopy_ = true;
        return unchanged.followedByCopyData(&lineNumber_);
    }
    if (isUnsupported(text)) return Rewrite::drop();
    if (startsWithWord(text, "CREATE EXTENSION IF NOT EXISTS plpgsql")) return Rewrite::drop();
    if (isAdministrative(text)) refuse(kAdministrative);
    if (const std::size_t capture = ownerCapture(text); capture != kNotFound) {
        return rewriteOwner(text, capture, hadCR);
    }
    if (isPermissionStatement(text)) return checkPermissions(text);
    if (referencesRole(text)) refuse("El SQL contiene una referencia de rol no reconocida en la línea ");
    return unchanged;
}

Rewrite SQLSanitizer::Run::rewriteOwner(std::string_view text, std::size_t captureStart, bool hadCR) {
    std::string_view role = text.substr(captureStart, text.size() - 1 - captureStart);
    while (!role.empty() && role.front() == '"') role.remove_prefix(1);
    while (!role.empty() && role.back() == '"') role.remove_suffix(1);
    ensureExpected(role);
    rewritten_.assign(text.substr(0, captureStart));
    rewritten_ += AppConfig::postgresSuperuser;
    rewritten_ += ';';
    if (hadCR) rewritten_ += '\r';
    ++result_.owners;
    return Rewrite::replace(rewritten_);
}

// (?: TO | FROM |FOR ROLE )"?(user[A-Za-z0-9_]*)"?  — every match, left to
// right, each search going on after the previous match.
Rewrite SQLSanitizer::Run::checkPermissions(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        std::size_t after = kNotFound;
        if (text[at] == ' ') {
            if (text.substr(at, 4) == " TO ") after = at + 4;
            else if (text.substr(at, 6) == " FROM ") after = at + 6;
        } else if (text[at] == 'F' && text.substr(at, 9) == "FOR ROLE ") {
            after = at + 9;
        }
        if (after != kNotFound) {
            std::size_t role = after;
            if (role < size && text[role] == '"') ++role;
            if (text.substr(role, 4) == "user") {
                std::size_t end = role + 4;
                while (end < size && isWordByte(text[end])) ++end;
                const std::string_view name = text.substr(role, end - role);
                if (name != expectedRole_) {
                    refuse("El SQL referencia al usuario inesperado '" + std::string(name) + "' en la línea ");
                }
                if (end < size && text[end] == '"') ++end;
                at = end;
                continue;
            }
        }
        ++at;
    }
    ++result_.permissions;
    return Rewrite::drop();
}

bool SQLSanitizer::isUnsupported(std::string_view text) {
    return startsWithIgnoringCase(text, "set transaction_timeout") ||
           startsWithIgnoringCase(text, "set default_table_access_method") || startsWith(text, "\\restrict") ||
           startsWith(text, "\\unrestrict");
}

SQLSanitizer::Result SQLSanitizer::sanitize(const std::filesystem::path& input, const std::filesystem::path& output,
                                            const std::string& expectedRole, std::size_t chunkSize) {
    Run run(expectedRole);
    {
        int openError = 0;
        const UniqueFd file = openRegularFileForReading(input, FinalLink::follow, &openError);
        if (!file) throw FileError(std::error_code(openError != 0 ? openError : EINVAL, std::generic_category()), input);
        unsigned char head[2] = {0, 0};
        std::size_t count = 0;
        while (count < sizeof head) {
            const ssize_t n = ::read(file.get(), head + count, sizeof head - count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw FileError(std::error_code(errno, std::generic_category()), input);
            if (n == 0) break;
            count += static_cast<std::size_t>(n);
        }
        if (count == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
            throw LauncherError(
                "El archivo SQL está en UTF-16. Genérelo con \"pg_dump --file archivo.sql\" en lugar de redirigir la "
                "salida.");
        }
    }
    LineFilter::transform(
        input, output, [&run](std::string_view line) { return run.rewrite(line); }, chunkSize);
    return run.result();
}

}  // namespace orvenkast
