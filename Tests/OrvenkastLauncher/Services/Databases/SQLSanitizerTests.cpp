// The sanitiser's rules one line at a time, and whole files through the line
// filter. A real pg_dump sanitised and restored is in RealPostgres/.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Services/Databases/SQLSanitizer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using Rewrite = LineFilter::Rewrite;

// What one line becomes after the lines before it: its bytes, nothing
// (dropped), or the refusal's text.
struct Outcome {
    // Empty for a dropped line and for a refused one; error tells the two apart.
    std::optional<std::string> bytes;
    // The message alone, without the "LauncherError: " that test::thrownError puts in front in the
    // other tests.
    std::string error;
    // Owner statements rewritten, then permission statements dropped: {1, 0} after one OWNER TO,
    // {0, 1} after one GRANT.
    SQLSanitizer::Result counters;
};

// Feeds all lines to a single Run, so that an open COPY block and the line number carry over from
// the earlier lines to the tested one. The answers to the earlier lines are discarded.
Outcome runLines(const std::vector<std::string>& before, const std::string& line, const std::string& role = "userx") {
    SQLSanitizer::Run run(role);
    Outcome outcome;
    try {
        for (const auto& earlier : before) run.rewrite(earlier);
        const Rewrite answer = run.rewrite(line);
        // A kept line is taken from the input. If neither this nor the next condition holds, the
        // line was dropped and bytes stays empty.
        if (answer.kind() == Rewrite::Kind::keep) outcome.bytes = line;
        if (answer.kind() == Rewrite::Kind::replace) outcome.bytes = std::string(answer.bytes());
    } catch (const LauncherError& error) {
        // Also catches a refusal of one of the earlier lines, so a wrongly built row shows up as
        // an unexpected error text.
        outcome.error = error.message();
    }
    // Read after the catch, so the counters are filled in for refused lines too.
    outcome.counters = run.result();
    return outcome;
}

// Gives the empty optional a name, so that a row expecting a dropped line differs visibly from a
// refused row, which writes {} and is judged by its error.
const std::optional<std::string> dropped = std::nullopt;

// Each row runs its earlier lines and then one line under test, and states the whole answer: the
// bytes or the refusal, and the counters.
TEST(SQLSanitizer, RuleTable) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string line;
        std::optional<std::string> output;
        std::string error = {};
        // Left out, it expects zero for both counters, so the rows with a GRANT in a comment or in
        // COPY data also prove that it was not counted.
        SQLSanitizer::Result counters = {};
    };
    // As an earlier line it opens a COPY block, which puts the tested line inside the data until a
    // \. line has been seen.
    const std::string copy = "COPY public.ov_transaction (id, note) FROM stdin;";
    const std::string admin1 = "El SQL contiene una instrucción administrativa no permitida en la línea 1.";
    const std::string reference1 = "El SQL contiene una referencia de rol no reconocida en la línea 1.";
    // A role after OWNER TO is refused only if it looks like another user role: userother is
    // refused, while postgres is simply replaced. The rightmost OWNER TO counts, so a quoted name
    // such as "a OWNER TO b" is left intact and only the userx after it changes.
    const Case cases[] = {
        // Ownership.
        {"the expected owner becomes the superuser", {}, "ALTER TABLE public.t OWNER TO userx;",
         "ALTER TABLE public.t OWNER TO orvenkast;", {}, {1, 0}},
        {"a quoted expected owner becomes the superuser unquoted", {}, "ALTER TABLE public.t OWNER TO \"userx\";",
         "ALTER TABLE public.t OWNER TO orvenkast;", {}, {1, 0}},
        {"the CR comes back after the rewrite", {}, "ALTER SCHEMA s OWNER TO userx;\r",
         "ALTER SCHEMA s OWNER TO orvenkast;\r", {}, {1, 0}},
        {"another user owner is refused", {}, "ALTER TABLE t OWNER TO userother;", {},
         "El SQL referencia al usuario inesperado 'userother' en la línea 1."},
        {"a $ belongs to the owner's name", {}, "ALTER TABLE t OWNER TO user$x;", {},
         "El SQL referencia al usuario inesperado 'user$x' en la línea 1."},
        {"an owner that is no user role is rewritten unchecked", {}, "ALTER SCHEMA public OWNER TO postgres;",
         "ALTER SCHEMA public OWNER TO orvenkast;", {}, {1, 0}},
        {"the last OWNER TO decides", {}, "ALTER TABLE \"a OWNER TO b\" OWNER TO userx;",
         "ALTER TABLE \"a OWNER TO b\" OWNER TO orvenkast;", {}, {1, 0}},
        {"an owner statement needs a word before OWNER TO", {}, "ALTER  OWNER TO userx;", {}, reference1},
        {"plpgsql's own owner statement is administrative", {}, "ALTER EXTENSION plpgsql OWNER TO userx;", {}, admin1},

        // Permissions.
        {"a grant to PUBLIC is dropped and counted", {}, "GRANT ALL ON TABLE public.t TO PUBLIC;", dropped, {}, {0, 1}},
        {"a grant to the expected role, quoted", {}, "GRANT SELECT ON t TO \"userx\";", dropped, {}, {0, 1}},
        {"a revoke from PUBLIC", {}, "REVOKE ALL ON SCHEMA public FROM PUBLIC;", dropped, {}, {0, 1}},
        {"default privileges for the expected role", {},
         "ALTER DEFAULT PRIVILEGES FOR ROLE userx IN SCHEMA public GRANT SELECT ON TABLES TO userx;", dropped, {}, {0, 1}},
        {"a grant to another user role", {}, "GRANT SELECT ON t TO userother;", {},
         "El SQL referencia al usuario inesperado 'userother' en la línea 1."},
        {"default privileges for another user role", {},
         "ALTER DEFAULT PRIVILEGES FOR ROLE userz GRANT SELECT ON TABLES TO PUBLIC;", {},
         "El SQL referencia al usuario inesperado 'userz' en la línea 1."},
        {"a revoke from another user role", {}, "REVOKE ALL ON t FROM \"usery\";", {},
         "El SQL referencia al usuario inesperado 'usery' en la línea 1."},
        {"a grant of a role to the expected one", {}, "GRANT userx TO userx;", dropped, {}, {0, 1}},

        // Other role references.
        {"a schema authorised to the expected role is refused", {}, "CREATE SCHEMA s AUTHORIZATION userx;", {},
         reference1},
        {"SET ROLE to a user role", {}, "SET ROLE TO userx;", {}, reference1},
        {"a role at the end of the line", {}, "DROP OWNED BY x TO userx", {}, reference1},
        {"a role name followed by more is no reference", {}, "SET search_path TO userx, public;",
         "SET search_path TO userx, public;"},

        // Administrative statements.
        {"CREATE ROLE", {}, "CREATE ROLE userx;", {}, admin1},
        {"DROP DATABASE", {}, "DROP DATABASE x;", {}, admin1},
        {"ALTER ROLE followed by ;", {}, "ALTER ROLE;", {}, admin1},
        {"CREATE TABLESPACE", {}, "CREATE TABLESPACE t LOCATION '/x';", {}, admin1},
        {"another extension", {}, "CREATE EXTENSION pgcrypto;", {}, admin1},
        {"an extension whose name only begins like plpgsql", {}, "CREATE EXTENSION IF NOT EXISTS plpgsqlx;", {},
         admin1},
        {"\\connect with a database", {}, "\\connect other", {}, admin1},
        {"\\connect alone", {}, "\\connect", {}, admin1},
        {"\\c with a database", {}, "\\c other", {}, admin1},
        {"\\c alone", {}, "\\c", {}, admin1},
        {"SET SESSION AUTHORIZATION", {}, "SET SESSION AUTHORIZATION 'userx';", {}, admin1},
        {"CREATE ROLES is no role statement", {}, "CREATE ROLES x;", "CREATE ROLES x;"},

        // Dropped settings and plpgsql.
        {"plpgsql IF NOT EXISTS", {}, "CREATE EXTENSION IF NOT EXISTS plpgsql WITH SCHEMA pg_catalog;", dropped},
        {"plpgsql IF NOT EXISTS with ;", {}, "CREATE EXTENSION IF NOT EXISTS plpgsql;", dropped},
        {"SET transaction_timeout", {}, "SET transaction_timeout = 0;", dropped},
        {"set transaction_timeout in any case", {}, "set Transaction_Timeout = 0;\r", dropped},
        {"SET default_table_access_method", {}, "SET default_table_access_method = heap;", dropped},
        {"\\restrict", {}, "\\restrict a8Bz", dropped},
        {"\\unrestrict", {}, "\\unrestrict a8Bz", dropped},
        {"\\RESTRICT is no setting we drop, so a command we refuse", {}, "\\RESTRICT a8Bz", {}, admin1},

        // What the order of the rules protects.
        {"a GRANT in a comment is kept and not counted", {}, "-- GRANT ALL ON t TO userother;",
         "-- GRANT ALL ON t TO userother;"},
        {"a GRANT-like COPY row is kept", {copy}, "GRANT ALL ON t TO userother;", "GRANT ALL ON t TO userother;"},
        {"an ALTER ROLE-like COPY row is kept", {copy}, "ALTER ROLE userx;\r", "ALTER ROLE userx;\r"},
        {"a COPY row that begins with a backslash is kept", {copy}, "\\N\t\\! x", "\\N\t\\! x"},
        {"a COPY row like a psql command is kept", {copy}, "\\! touch /tmp/x", "\\! touch /tmp/x"},
        {"\\. with CR ends the block", {copy, "1\tx", "\\.\r"}, "GRANT ALL ON t TO PUBLIC;", dropped, {}, {0, 1}},
        {"the block's end is written", {copy, "1\tx"}, "\\.", "\\."},
        {"a line like \\. with more is still data", {copy, "\\.x"}, "GRANT ALL ON t TO userother;",
         "GRANT ALL ON t TO userother;"},
        {"an INSERT is passed on untouched", {}, "INSERT INTO t VALUES ('GRANT ALL ON t TO userother;');",
         "INSERT INTO t VALUES ('GRANT ALL ON t TO userother;');"},
        {"the line number counts every line", {copy, "1", "2", "\\.", "-- c", "SET transaction_timeout = 0;"},
         "CREATE ROLE x;", {}, "El SQL contiene una instrucción administrativa no permitida en la línea 7."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runLines(c.before, c.line);
        EXPECT_EQ(outcome.error, c.error);
        // Bytes and counters are compared only for accepted lines; for a refused one the message
        // is the whole expectation.
        if (c.error.empty()) {
            EXPECT_EQ(outcome.bytes, c.output);
            EXPECT_EQ(outcome.counters, c.counters);
        }
    }
}

// The role name is checked before any output is opened, so a refused name leaves no file behind.
TEST(SQLSanitizer, TheExpectedRoleMustBeAPlainIdentifier) {
    struct Case {
        const char* role;
        bool accepted;
    };
    // Accepted is an ASCII letter or underscore followed by letters, digits or underscores. The é
    // is refused although PostgreSQL itself would allow it unquoted.
    const Case cases[] = {
        {"userx", true}, {"_u9", true}, {"UserX_1", true}, {"", false},
        {"9user", false}, {"user-x", false}, {"user x", false}, {"usér", false}, {"user\"x", false},
    };
    test::TemporaryDirectory folder;
    test::writeFile(folder / "in.sql", "SELECT 1;\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        const std::string error = test::thrownError([&] { SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", c.role); });
        EXPECT_EQ(error, c.accepted ? "<no error>"
                                    : "LauncherError: El usuario PostgreSQL anterior no es un identificador seguro.");
        EXPECT_EQ(fs::exists(folder / "out.sql"), c.accepted) << "nothing is written for a refused role";
        // The folder is shared by all rows. Without this, the file written for "UserX_1" would
        // still be there when the empty role is expected to leave none.
        fs::remove(folder / "out.sql");
    }
}

// One input combines the byte-order mark, CRLF, a dropped setting, an owner, COPY data,
// permissions and bytes outside UTF-8, so the rules are seen working together through the real
// file path.
TEST(SQLSanitizer, AWholeFile) {
    test::TemporaryDirectory folder;
    // These bytes have to come out unchanged, which works only if lines are handled as bytes and
    // never decoded.
    const std::string latin1 = "INSERT INTO t VALUES ('\xE9\xF1\x80\xFF');";  // not UTF-8
    // Only the mark at the very start of the file is removed; the one before SELECT 1 is content
    // and stays. The last line has no line end and still has to go through the rules.
    const std::string input = "\xEF\xBB\xBF-- dump\r\n"
                              "SET default_table_access_method = heap;\r\n"
                              "ALTER TABLE t OWNER TO \"userx\";\r\n"
                              "COPY t (a) FROM stdin;\r\n"
                              "GRANT ALL ON t TO userother;\r\n"
                              "\\.\r\n"
                              "GRANT SELECT ON t TO PUBLIC;\r\n" +
                              latin1 + "\r\n"
                              "\xEF\xBB\xBF" "SELECT 1;\r\n"
                              "REVOKE ALL ON t FROM userx;";
    test::writeFile(folder / "in.sql", input);
    // Reads of 16 bytes are shorter than the ALTER and GRANT lines, so those lines have to be put
    // together from several reads.
    const auto result = SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx", 16);
    // One owner, and two permissions: the GRANT after the block and the final REVOKE. The GRANT
    // inside the COPY data is not counted.
    EXPECT_EQ(result, (SQLSanitizer::Result{1, 2}));
    EXPECT_EQ(test::readFile(folder / "out.sql"), "-- dump\r\n"
                                                  "ALTER TABLE t OWNER TO orvenkast;\r\n"
                                                  "COPY t (a) FROM stdin;\r\n"
                                                  "GRANT ALL ON t TO userother;\r\n"
                                                  "\\.\r\n" +
                                                      latin1 + "\r\n"
                                                      "\xEF\xBB\xBF" "SELECT 1;\r\n");
    // A dump holds the database's contents, so only the file's owner may read or write it.
    EXPECT_EQ(test::fileMode(folder / "out.sql"), 0600);

    // An error after COPY rows names its line in the file.
    test::writeFile(folder / "bad.sql", "COPY t (a) FROM stdin;\n1\n2\n3\n\\.\n-- x\nGRANT ALL ON t TO usery;\nSELECT 2;\n");
    EXPECT_EQ(test::thrownError([&] { SQLSanitizer::sanitize(folder / "bad.sql", folder / "bad-out.sql", "userx"); }),
              "LauncherError: El SQL referencia al usuario inesperado 'usery' en la línea 7.");
}

// psql runs a line that begins with a backslash as a command of its own (a
// shell command as the user, a file read or written, a variable set);
// outside COPY data only pg_dump's \restrict pair may pass, and it is dropped.
TEST(SQLSanitizer, RefusesEveryPsqlCommandOutsideCopyData) {
    const std::string head = "SET client_encoding = 'UTF8';\n-- psql\n";
    struct Case {
        const char* name;
        std::string file;
        std::int64_t line;
    };
    const Case cases[] = {
        {"a shell command", head + "\\! touch /tmp/orvenkast-marker\nSELECT 1;\n", 3},
        {"a shell command without a blank", head + "\\!touch /tmp/orvenkast-marker\n", 3},
        {"output into a file", head + "\\o /tmp/out.txt\n", 3},
        {"a file read in", head + "\\i /etc/passwd\n", 3},
        {"a file read in relative to this one", head + "\\ir otro.sql\n", 3},
        {"a client-side copy", head + "\\copy t FROM '/etc/passwd'\n", 3},
        {"a query whose rows are run", head + "SELECT 'SELECT 1'\n\\gexec\n", 4},
        {"a variable", head + "\\set ON_ERROR_STOP off\n", 3},
        {"another connection", head + "\\connect otra\n", 3},
        {"another connection, short", head + "\\c otra\n", 3},
        {"a lone backslash", head + "\\\n", 3},
        {"an end of COPY data outside it", head + "\\.\n", 3},
        {"after blanks", head + "   \\! touch /tmp/x\n", 3},
        {"after a tab", head + "\t\\! touch /tmp/x\n", 3},
        {"with a CRLF line end", "SELECT 1;\r\n\\! touch /tmp/x\r\n", 2},
        {"on the first line after a byte-order mark", "\xEF\xBB\xBF\\! touch /tmp/x\n", 1},
        {"after pg_dump's restrict line", "\\restrict a8Bz\n\\! touch /tmp/x\n", 2},
        {"after a COPY block has ended", head + "COPY t (a) FROM stdin;\n\\N\n\\! x\n\\.\n\\! touch /tmp/x\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.file);
        // With reads of 5 bytes most commands arrive in pieces, so the decision cannot depend on
        // having a whole line in one read.
        EXPECT_EQ(test::thrownError([&] { SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx", 5); }),
                  "LauncherError: El SQL contiene una instrucción administrativa no permitida en la línea " +
                      text::fromInteger(c.line) + ".");
    }

    // What does pass: COPY data that begins with backslashes, and pg_dump's
    // own lines around the dump, which are dropped.
    test::TemporaryDirectory folder;
    // The row \! looks just like a shell command but stands between COPY and \., where a leading
    // backslash is ordinary data.
    test::writeFile(folder / "in.sql", "\\restrict a8Bz\nCOPY t (a, b) FROM stdin;\n\\N\t\\\\\n\\!\t\\o\n\\.\n"
                                       "SELECT 1;\n\\unrestrict a8Bz\n");
    // Both counters stay at zero because the dropped \restrict pair is neither an owner nor a
    // permission.
    EXPECT_EQ(SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx"), (SQLSanitizer::Result{0, 0}));
    EXPECT_EQ(test::readFile(folder / "out.sql"), "COPY t (a, b) FROM stdin;\n\\N\t\\\\\n\\!\t\\o\n\\.\nSELECT 1;\n");
}

// COPY data goes through uncounted by the rules but counted in the line
// numbers, up to the block's end, which may fall anywhere in a read.
TEST(SQLSanitizer, CopyDataAcrossReadBoundaries) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;     // when accepted
        // Zero marks an accepted row, as real line numbers begin at 1; output is then compared
        // instead.
        std::int64_t line = 0;  // of the refusal, when refused
    };
    const std::string copy = "COPY public.t (a) FROM stdin;\n";
    // Kept inside COPY data and refused outside it, so this line reveals whether the filter
    // believes the block is still open.
    const std::string grant = "GRANT ALL ON t TO userother;\n";
    // At 3000 bytes the row spans many reads at every small chunk size below, nearly a hundred of
    // them even at 32.
    const std::string longRow(3000, 'r');
    const Case cases[] = {
        {"the end splits across reads, a refusal after it names its line", copy + "1\n" + grant + "\\.\n" + grant, {}, 5},
        {"CRLF: the end with its CR", "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\nGRANT ALL ON t TO PUBLIC;\r\nx\r\n",
         "COPY t (a) FROM stdin;\r\n1\r\n\\.\r\nx\r\n"},
        {"the end as the last line without LF", copy + "1\n\\.", copy + "1\n\\."},
        {"the end with CR as the last line", copy + "1\n\\.\r", copy + "1\n\\.\r"},
        {"a file that ends inside the data, without LF", copy + "1\n\\! x", copy + "1\n\\! x"},
        {"lines like the end are data", copy + "\\.x\n\\.\r\r\n \\.\n\\\n" + grant + "\\.\n\\! x\n", {}, 8},
        {"an empty block, then another", copy + "\\.\n" + copy + "\\! x\n\\.\nCREATE ROLE x;\n", {}, 6},
        {"the line after a block on the last line", copy + "1\n2\n\\.\nCREATE ROLE x;", {}, 5},
        {"a data line longer than many reads", copy + longRow + "\n\\.\n" + grant, {}, 4},
        {"empty data lines", copy + "\n\n\\.\n\n" + grant, {}, 6},
        {"the byte-order mark goes from a first COPY line", "\xEF\xBB\xBF" + copy + "\\! x\n\\.\n",
         copy + "\\! x\n\\.\n"},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.input);
        // The small sizes move the read boundary through each input. At 1 and 2 even the
        // three-byte mark is split, as is \. from its line end; the default size covers the
        // ordinary run.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                        std::size_t{7}, std::size_t{11}, std::size_t{32}, LineFilter::defaultChunkSize}) {
            // The trace names the chunk size as well, since a boundary error may appear at one
            // size only.
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            const std::string error =
                test::thrownError([&] { SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx", chunk); });
            if (c.line == 0) {
                EXPECT_EQ(error, "<no error>");
                // The same out.sql is written once per chunk size, so this also requires every run
                // to replace the earlier file rather than append to it.
                EXPECT_EQ(test::readFile(folder / "out.sql"), c.output);
            } else {
                // Only the end of the message is compared, because the rows are refused for
                // different reasons: an unexpected user in some, an administrative statement in
                // others.
                EXPECT_TRUE(error.ends_with("en la línea " + text::fromInteger(c.line) + ".")) << error;
            }
        }
    }
}

TEST(SQLSanitizer, RefusesUTF16BeforeWritingAnything) {
    const std::string text =
        "LauncherError: El archivo SQL está en UTF-16. Genérelo con \"pg_dump --file archivo.sql\" en lugar de "
        "redirigir la salida.";
    struct Case {
        const char* name;
        std::string head;
        bool refused;
    };
    // The lengths are given explicitly because the text contains zero bytes, at which a plain C
    // string would stop. A single FF is only half a mark, so it is accepted as ordinary content.
    const Case cases[] = {
        {"little-endian mark", std::string("\xFF\xFE", 2) + std::string("S\0E\0", 4), true},
        {"big-endian mark", std::string("\xFE\xFF", 2) + std::string("\0S\0E", 4), true},
        {"one byte", "\xFF", false},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder / "in.sql", c.head);
        const std::string error =
            test::thrownError([&] { SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx"); });
        EXPECT_EQ(error, c.refused ? text : "<no error>");
        // A refused file leaves no output at all, while an empty input still produces an output
        // file.
        EXPECT_EQ(fs::exists(folder / "out.sql"), !c.refused);
    }
}

// Two lines of over a megabyte each put load on the two searches that run along a line: the one
// for role references and the one for the last OWNER TO.
TEST(SQLSanitizer, MegabyteLinesStayLinear) {
    test::TemporaryDirectory folder;
    // Each repeated piece is 24 bytes, so the line holds about 43,000 places that look like a role
    // reference. Rescanning the megabyte for each would mean over 40 billion byte comparisons. The
    // comma after userx makes every one of them harmless in the end.
    std::string view = "CREATE VIEW v AS SELECT ";
    // Each " TO user…" must be looked at, and none may cost a rescan.
    while (view.size() < 1024 * 1024) view += "c TO userx, \"x\", 'user' ";
    // Ends the line with something other than a role name, so that no reference is found and the
    // line is kept.
    view += "1;";
    // The long quoted name stands before OWNER TO, so the rewrite has to carry a megabyte over
    // unchanged and replace only the role at the end.
    std::string owner = "ALTER TABLE \"" + std::string(1024 * 1024, 'n') + "\" OWNER TO userx;";
    test::writeFile(folder / "in.sql", view + "\n" + owner + "\n");
    const auto result = SQLSanitizer::sanitize(folder / "in.sql", folder / "out.sql", "userx");
    // Only the ALTER TABLE counts; the many TO userx in the view are no permissions.
    EXPECT_EQ(result, (SQLSanitizer::Result{1, 0}));
    EXPECT_EQ(test::readFile(folder / "out.sql"),
              view + "\nALTER TABLE \"" + std::string(1024 * 1024, 'n') + "\" OWNER TO orvenkast;\n");
}

// isUnsupported gets only the text and knows nothing of an open COPY block, so whether a line is
// data has to be settled before asking it.
TEST(SQLSanitizer, KnowsTheUnsupportedSettings) {
    struct Case {
        const char* text;
        bool unsupported;
    };
    // SET and the setting's name match in any case, the backslash commands only in lower case, and
    // the match has to begin at the first character: one leading blank is enough to miss it.
    const Case cases[] = {
        {"SET transaction_timeout = 0;", true},  {"sEt TRANSACTION_TIMEOUT", true},
        {"SET default_table_access_method = heap;", true}, {"\\restrict x", true},
        {"\\unrestrict x", true},                {"\\Restrict x", false},
        {" SET transaction_timeout = 0;", false}, {"SET statement_timeout = 0;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLSanitizer::isUnsupported(c.text), c.unsupported) << c.text;
}

}  // namespace
}  // namespace orvenkast
