#pragma once
// The SQL sanitiser of the migration: a plain SQL dump written for a database
// owned by "user<implementation>" is streamed line by line into a file that
// the managed server may run as its superuser. Ownership statements are
// rewritten to the managed superuser, grants and revocations dropped (and
// counted), a few settings and the built-in plpgsql extension dropped;
// administrative statements, psql's own commands (every line that begins
// with a backslash, after blanks or not, but pg_dump's \restrict and
// \unrestrict, which are dropped), and statements that name a "user…" role
// other than the expected one, are refused with their line number. COPY
// data is never looked at.
//
// It works on bytes: a line is its bytes without the LF, one trailing CR set
// aside and written back, so files in any 8-bit encoding or UTF-8 pass
// through unchanged apart from the lines it rewrites. Every rule looks at
// the start of a line only, knowing nothing of what earlier lines opened:
// a statement split over lines is judged by its first line, one after a
// blank passes unseen, and so does a psql command after other text on its
// line ("SELECT 1; \! …"), which psql runs; a line inside a block comment,
// a quoted string or a dollar-quoted body is judged as a statement of its
// own, so one there that begins with a backslash is refused although psql
// would not run it. It is made for pg_dump's output and is no full guard
// against a file written to slip through these gaps.
//
// Matching is hand-written, linear in the line and allocation-free; lines of
// an INSERT-style dump are passed on after a look at their first byte.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Services/Databases/LineFilter.hpp"

namespace orvenkast {

class SQLSanitizer {
public:
    /// What one run changed.
    struct Result {
        /// Ownership statements rewritten to the managed superuser.
        std::int64_t owners = 0;
        /// GRANT, REVOKE and ALTER DEFAULT PRIVILEGES statements dropped.
        std::int64_t permissions = 0;
        bool operator==(const Result&) const = default;
    };

    /// The state of one run over a file's lines, in order: the line number,
    /// whether a COPY block is open, the counters. `sanitize` drives one over
    /// the line filter; tests drive one line by line.
    class Run {
    public:
        /// Throws LauncherError "El usuario PostgreSQL anterior no es un
        /// identificador seguro." unless `expectedRole` is
        /// [A-Za-z_][A-Za-z0-9_]*.
        explicit Run(std::string expectedRole);

        /// The next line (bytes without the LF). Throws LauncherError with
        /// the refusal's text and the line number (counted from 1 over every
        /// line, COPY data and dropped lines included):
        ///  - "El SQL contiene una instrucción administrativa no permitida en
        ///    la línea <n>." (CREATE/ALTER/DROP ROLE, USER, DATABASE,
        ///    TABLESPACE, EXTENSION but plpgsql's; SET SESSION AUTHORIZATION;
        ///    a line whose first byte other than a blank is a backslash, as
        ///    psql runs it as a command of its own, but \restrict and
        ///    \unrestrict);
        ///  - "El SQL referencia al usuario inesperado '<role>' en la línea
        ///    <n>." (an owner or permission statement naming another
        ///    "user…" role);
        ///  - "El SQL contiene una referencia de rol no reconocida en la línea
        ///    <n>." (any other statement naming a "user…" role).
        /// A rewritten line's bytes stay valid until the next call.
        LineFilter::Rewrite rewrite(std::string_view line);

        const Result& result() const { return result_; }

    private:
        LineFilter::Rewrite rewriteOwner(std::string_view text, std::size_t captureStart, bool hadCR);
        LineFilter::Rewrite checkPermissions(std::string_view text);
        void ensureExpected(std::string_view role) const;
        [[noreturn]] void refuse(std::string_view what) const;

        std::string expectedRole_;
        std::int64_t lineNumber_ = 0;
        bool inCopy_ = false;
        Result result_;
        std::string rewritten_;
    };

    SQLSanitizer() = delete;

    /// Streams `input` into `output` (created anew, 0600; see
    /// `LineFilter::transform`) through one `Run`, and returns its counters.
    /// Before anything is written: the expected role's check (above), and
    /// LauncherError "El archivo SQL está en UTF-16. Genérelo con "pg_dump
    /// --file archivo.sql" en lugar de redirigir la salida." when the file
    /// begins with FF FE or FE FF. A UTF-8 byte-order mark is removed from
    /// the first line. The first refusal stops the run; the partial output
    /// stays for the caller to remove. Blocks on the disk; any thread.
    static Result sanitize(const std::filesystem::path& input, const std::filesystem::path& output,
                           const std::string& expectedRole, std::size_t chunkSize = LineFilter::defaultChunkSize);

    /// The settings that the managed server does not take: the text begins
    /// with "set transaction_timeout" or "set default_table_access_method"
    /// in any ASCII letter case, or with "\restrict" or "\unrestrict" as
    /// written.
    static bool isUnsupported(std::string_view text);
};

}  // namespace orvenkast
