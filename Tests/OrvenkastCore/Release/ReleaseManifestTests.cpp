/*
 * Pins down how manifest text, lines of path|size|SHA-1, becomes ReleaseFile entries, and how
 * those entries are tied to the disk and the server. The strict parse throws if a line is bad,
 * while the lenient one skips or records such lines and goes on. isSafeRelativePath is the rule
 * for paths; locate and destinationForWriting refuse a path that breaks it with one shared
 * message, and the latter also guards against links that lead out of the folder. isCurrent and
 * whichAreCurrent then compare files on disk with entries, which tells what is already up to date.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Release/ReleaseManifest.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

// SHA-1 of "" and of "abc".
const std::string emptySHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string abcSHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string abcSHA1Upper = "A9993E364706816ABA3E25717850C26C9CD0D89D";

std::string parseMessage(std::string_view text) {
    return test::thrownError([&] { ReleaseManifest::parse(text); });
}

}  // namespace

// A row with an empty message must parse to its entries in order; a row with a message must throw,
// and its entries are then not looked at. Messages are written without the LauncherError: prefix,
// which the loop adds.
TEST(ReleaseManifest, ParseTable) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<ReleaseFile> entries;  // expected when message is empty
        std::string message = {};
    };
    const std::string a = "a|3|" + abcSHA1;
    const std::vector<ReleaseFile> justA = {{"a", 3, abcSHA1}};
    const std::vector<ReleaseFile> aAndB = {{"a", 3, abcSHA1}, {"b/c", 0, emptySHA1}};
    const std::string b = "b/c|0|" + emptySHA1;
    std::string longLine(400, 'x');
    // The cut counts characters, not bytes: 299 p's and the ñ make 300 characters in 301 bytes,
    // and what follows is replaced by an ellipsis.
    std::string longPath(299, 'p');
    longPath += "ñé";  // the cut falls after the ñ, inside no sequence

    // Empty lines are dropped, but a line of three blanks counts as a line and is refused. Sizes
    // may have a sign and leading zeros, so +3, 0003 and -0 read as 3, 3 and 0, while -1 and
    // 9223372036854775808, one past the largest int64, are refused. Backslashes become slashes
    // before the path rule applies, so \x is refused as /x, yet messages quote the path as
    // written, with NUL and C1 controls shown as U+FFFD and a tab left alone.
    const Case cases[] = {
        {"LF lines in order", a + "\n" + b, aAndB},
        {"CR LF, blank lines between and after", a + "\r\n\r\n\n" + b + "\r\n\n\n", aAndB},
        {"lone CR, VT and FF", a + "\r" + b + "\v\f", aAndB},
        {"NEL separates", a + "\xC2\x85" + b, aAndB},
        {"LS and PS separate", a + "\xE2\x80\xA8" + b + "\xE2\x80\xA9", aAndB},
        {"same path twice is kept", a + "\n" + a, {justA[0], justA[0]}},

        {"fourth field", a + "|", {}, "Entrada inválida en list.txt: " + a + "|"},
        {"two fields", "a|3", {}, "Entrada inválida en list.txt: a|3"},
        {"empty size", "a||" + abcSHA1, {}, "Entrada inválida en list.txt: a||" + abcSHA1},
        {"leading blank in size", "a| 3|" + abcSHA1, {}, "Entrada inválida en list.txt: a| 3|" + abcSHA1},
        {"trailing blank in size", "a|3 |" + abcSHA1, {}, "Entrada inválida en list.txt: a|3 |" + abcSHA1},
        {"lone sign", "a|+|" + abcSHA1, {}, "Entrada inválida en list.txt: a|+|" + abcSHA1},
        {"hex size", "a|0x3|" + abcSHA1, {}, "Entrada inválida en list.txt: a|0x3|" + abcSHA1},
        {"plus sign", "a|+3|" + abcSHA1, justA},
        {"leading zeros", "a|0003|" + abcSHA1, justA},
        {"minus zero reads as 0", "a|-0|" + emptySHA1, {{"a", 0, emptySHA1}}},
        {"negative", "a|-1|" + abcSHA1, {}, "Entrada inválida en list.txt: a|-1|" + abcSHA1},
        {"largest int64", "a|9223372036854775807|" + abcSHA1, {{"a", 9223372036854775807, abcSHA1}}},
        {"2^63 is out of range", "a|9223372036854775808|" + abcSHA1, {},
         "Entrada inválida en list.txt: a|9223372036854775808|" + abcSHA1},
        {"smallest int64 is negative", "a|-9223372036854775808|" + abcSHA1, {},
         "Entrada inválida en list.txt: a|-9223372036854775808|" + abcSHA1},
        {"line of blanks", "   ", {}, "Entrada inválida en list.txt:    "},

        {"backslashes read as slashes", "Contents\\MacOS\\x|3|" + abcSHA1, {{"Contents/MacOS/x", 3, abcSHA1}}},
        {"absolute path", "/x|3|" + abcSHA1, {}, "Ruta insegura en list.txt: /x"},
        {"absolute after replacement", "\\x|3|" + abcSHA1, {}, "Ruta insegura en list.txt: \\x"},
        {"home path", "~x|3|" + abcSHA1, {}, "Ruta insegura en list.txt: ~x"},
        {"dot-dot inside", "a/../b|3|" + abcSHA1, {}, "Ruta insegura en list.txt: a/../b"},
        {"dot-dot written with backslashes, quoted as written", "a\\..\\b|3|" + abcSHA1, {},
         "Ruta insegura en list.txt: a\\..\\b"},
        {"leading dot component", "./a|3|" + abcSHA1, {}, "Ruta insegura en list.txt: ./a"},
        {"trailing dot component", "a/.|3|" + abcSHA1, {}, "Ruta insegura en list.txt: a/."},
        {"empty path", "|3|" + abcSHA1, {}, "Ruta insegura en list.txt: "},
        {"NUL in path, masked in the message", std::string("a\0b|3|", 6) + abcSHA1, {},
         "Ruta insegura en list.txt: a\xEF\xBF\xBD" "b"},
        {"tab in path", "a\tb|3|" + abcSHA1, {}, "Ruta insegura en list.txt: a\tb"},
        {"C1 control in path", "a\xC2\x9B" "b|3|" + abcSHA1, {}, "Ruta insegura en list.txt: a\xEF\xBF\xBD" "b"},
        {"three dots and dot names are safe", ".../.a|3|" + abcSHA1, {{".../.a", 3, abcSHA1}}},
        {"doubled and trailing slashes stay as written", "a//b/|3|" + abcSHA1, {{"a//b/", 3, abcSHA1}}},
        {"drive letter is an ordinary name", "C:|3|" + abcSHA1, {{"C:", 3, abcSHA1}}},

        {"upper-case SHA-1 with blanks, tabs and Zs around", "a|3| \t\xC2\xA0" + abcSHA1Upper + "\xE3\x80\x80 ", justA},
        {"39-character SHA-1", "a|3|" + abcSHA1.substr(1), {}, "SHA-1 inválido en list.txt: a"},
        {"41-character SHA-1", "a|3|0" + abcSHA1, {}, "SHA-1 inválido en list.txt: a"},
        {"letter g", "a|3|g" + abcSHA1.substr(1), {}, "SHA-1 inválido en list.txt: a"},
        {"full-width digit", "a|3|\xEF\xBC\x90" + abcSHA1.substr(1), {}, "SHA-1 inválido en list.txt: a"},
        {"inner blank", "a|3|" + abcSHA1.substr(0, 20) + " " + abcSHA1.substr(20), {},
         "SHA-1 inválido en list.txt: a"},
        {"SHA-1 message quotes the path as written", "x\\y|3|zz", {}, "SHA-1 inválido en list.txt: x\\y"},

        {"a bad second line fails the whole text", a + "\nb|-5|" + emptySHA1, {},
         "Entrada inválida en list.txt: b|-5|" + emptySHA1},
        {"empty text", "", {}, "El manifiesto de actualización está vacío."},
        {"only line breaks", "\n\r\n\v\f\xC2\x85\xE2\x80\xA8\xE2\x80\xA9", {},
         "El manifiesto de actualización está vacío."},
        {"a long line is cut at 300 characters", longLine, {},
         "Entrada inválida en list.txt: " + std::string(300, 'x') + "…"},
        {"a long path is cut at 300 characters", longPath + "/..|3|" + abcSHA1, {},
         "Ruta insegura en list.txt: " + std::string(299, 'p') + "ñ…"},
    };
    for (const auto& c : cases) {
        if (c.message.empty()) {
            std::vector<ReleaseFile> entries;
            // The second parse, in the message, runs only when the assertion fails, to show which
            // error came instead of the entries.
            ASSERT_NO_THROW(entries = ReleaseManifest::parse(c.text)) << c.name << ": " << parseMessage(c.text);
            EXPECT_EQ(entries, c.entries) << c.name;
        } else {
            EXPECT_EQ(parseMessage(c.text), "LauncherError: " + c.message) << c.name;
        }
    }
}

// The rule judges the path by its components between slashes. An empty path, a leading / or ~, a
// component . or .. and a control character are refused. Empty components further on are allowed,
// so a//b passes while a//./b fails on its third component. Names that merely begin with dots,
// such as ... or ..x, pass.
TEST(ReleaseManifest, PathRuleTable) {
    struct Case {
        std::string path;
        bool safe;
    };
    // The NUL row gives its length, 2, because a plain literal would end at the NUL and test the
    // safe path a. The € holds the byte 0x82 and still passes, so the check for C1 controls has to
    // read characters, not single bytes.
    const Case cases[] = {
        {"Contents/MacOS/OrvenkastLauncher", true},
        {"a//b", true},
        {"a/b/", true},
        {"...", true},
        {".hidden/..x", true},
        {"a\\..\\b", true},  // "\" is an ordinary character here; the reader replaces it
        {"año/€", true},
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
        {"~", false},
        {"~root/x", false},
        {".", false},
        {"..", false},
        {"a/..", false},
        {"a//./b", false},
        {std::string("a\0", 2), false},
        {"a\nb", false},
        {"a\x7F", false},
        {"a\xC2\x85", false},
        {"a\xC2\xA0", true},  // NBSP is no control character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseManifest::isSafeRelativePath(c.path), c.safe) << "'" << c.path << "'";
    }
}

// A character with a meaning in URLs has to stay part of the name: ? would otherwise start a
// query, # a fragment, and % an escape. Other letters are escaped by their UTF-8 bytes, so ñ
// becomes %C3%B1. Empty components vanish, which turns a//b/ into a/b without the last slash.
TEST(ReleaseManifest, RemoteURLEncodesEachComponentAsOneSegment) {
    const URL base = URL::fromTrusted("http://127.0.0.1:8080/orvenkast-launcher/macos/");
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string prefix = base.absoluteString();
    const Case cases[] = {
        {"Contents/MacOS/OrvenkastLauncher", prefix + "Contents/MacOS/OrvenkastLauncher"},
        {"Contents/Resources/my file.txt", prefix + "Contents/Resources/my%20file.txt"},
        {"a/100%.txt", prefix + "a/100%25.txt"},
        {"a/why?.txt", prefix + "a/why%3F.txt"},
        {"a/#1", prefix + "a/%231"},
        {"a/año", prefix + "a/a%C3%B1o"},
        {"a//b/", prefix + "a/b"},
        {"a\\b", prefix + "a%5Cb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseManifest::remoteURL(base, c.path).absoluteString(), c.expected) << c.path;
    }
}

TEST(ReleaseManifest, LocateAppliesThePathRuleToBothPlaces) {
    const URL base = URL::fromTrusted("http://127.0.0.1:8080/r/");
    const auto location = ReleaseManifest::locate("Contents/Info.plist", "/tmp/x", base);
    EXPECT_EQ(location.local, fs::path("/tmp/x/Contents/Info.plist"));
    EXPECT_EQ(location.remote.absoluteString(), "http://127.0.0.1:8080/r/Contents/Info.plist");
    // a/./b would still land inside the folder but is refused all the same, since the rule goes by
    // the components and not by where the path ends up.
    for (const char* unsafe : {"../x", "/x", "a/./b"}) {
        EXPECT_EQ(test::thrownError([&] { ReleaseManifest::locate(unsafe, "/tmp/x", base); }),
                  "LauncherError: El manifiesto contiene una ruta fuera de la carpeta de instalación.")
            << unsafe;
    }
}

// Besides the path rule, what counts is where the parent folder really lies once links are
// followed. Two kinds of failure are told apart: leaving the folder gives the LauncherError text,
// while a parent that is missing or is no folder gives a FileError.
TEST(ReleaseManifest, DestinationForWritingStaysInsideTheRealFolder) {
    test::TemporaryDirectory scratch;
    const fs::path base = scratch / "bundle";
    const fs::path outside = scratch / "outside";
    fs::create_directories(base / "Contents/Resources/real");
    fs::create_directories(outside);
    fs::create_symlink(outside, base / "Contents/Resources/escape");
    fs::create_symlink("real", base / "Contents/Resources/inner");
    test::writeFile(base / "Contents/plain", "x");
    const std::string outsideMessage = "LauncherError: El manifiesto contiene una ruta fuera de la carpeta de instalación.";

    // Parents are created on demand, and a link that stays inside is fine.
    EXPECT_EQ(ReleaseManifest::destinationForWriting("Contents/New/Deep/file", base,
                                                     ReleaseManifest::MissingParents::create),
              base / "Contents/New/Deep/file");
    EXPECT_TRUE(fs::is_directory(base / "Contents/New/Deep"));
    // The result keeps the path as asked for, through inner, and does not name the folder real
    // that the link leads to.
    EXPECT_EQ(ReleaseManifest::destinationForWriting("Contents/Resources/inner/file", base,
                                                     ReleaseManifest::MissingParents::fail),
              base / "Contents/Resources/inner/file");

    // A link to a folder outside, directly or below new folders.
    for (const char* path : {"Contents/Resources/escape/file", "Contents/Resources/escape/new/file"}) {
        EXPECT_EQ(test::thrownError([&] {
                      ReleaseManifest::destinationForWriting(path, base, ReleaseManifest::MissingParents::create);
                  }),
                  outsideMessage)
            << path;
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "not even a folder was created outside";

    // The base reached through a link of its own is no escape.
    fs::create_symlink(base, scratch / "alias");
    // The base has to be resolved as well as the parent: comparing a resolved parent in bundle
    // with the unresolved alias would make a harmless path look like an escape.
    EXPECT_NO_THROW(ReleaseManifest::destinationForWriting("Contents/x", scratch / "alias",
                                                           ReleaseManifest::MissingParents::fail));

    // A missing parent without creation, and a file where a folder must go.
    EXPECT_THROW(ReleaseManifest::destinationForWriting("Missing/x", base, ReleaseManifest::MissingParents::fail),
                 FileError);
    EXPECT_THROW(ReleaseManifest::destinationForWriting("Contents/plain/x", base,
                                                        ReleaseManifest::MissingParents::create),
                 FileError);
    // No link is involved here: ../x would be scratch/x, next to the base, and it gets the same
    // message as an escape through a link.
    EXPECT_EQ(test::thrownError([&] {
                  ReleaseManifest::destinationForWriting("../x", base, ReleaseManifest::MissingParents::create);
              }),
              outsideMessage);
}

// The first argument names the file and the entry supplies the size and SHA-1, which is why abd
// can be tested against the entry for abc. A missing file, a link and a folder answer false rather
// than throw, so a caller needs no separate check for them.
TEST(ReleaseManifest, IsCurrentChecksSizeThenSHA1) {
    test::TemporaryDirectory scratch;
    test::writeFile(scratch / "abc", "abc");
    test::writeFile(scratch / "abd", "abd");
    fs::create_symlink(scratch / "abc", scratch / "link");
    fs::create_directories(scratch / "folder");
    const ReleaseFile entry{"abc", 3, abcSHA1};

    EXPECT_TRUE(ReleaseManifest::isCurrent(scratch / "abc", entry));
    EXPECT_FALSE(ReleaseManifest::isCurrent(scratch / "abd", entry)) << "same size, other content";
    EXPECT_FALSE(ReleaseManifest::isCurrent(scratch / "abc", ReleaseFile{"abc", 4, abcSHA1})) << "size differs";
    EXPECT_FALSE(ReleaseManifest::isCurrent(scratch / "missing", entry));
    EXPECT_FALSE(ReleaseManifest::isCurrent(scratch / "link", entry)) << "a link is never followed";
    EXPECT_FALSE(ReleaseManifest::isCurrent(scratch / "folder", entry));
}

// Here the entry's own path picks the file below the given folder, and the flags come back in the
// order of the entries. An unsafe path gives false instead of an error: sub/../abc would lead to
// the matching abc and still does not count as current. An entry listed twice gets a flag for each
// listing, so indexes stay aligned.
TEST(ReleaseManifest, WhichAreCurrentTable) {
    test::TemporaryDirectory scratch;
    test::writeFile(scratch / "abc", "abc");
    test::writeFile(scratch / "abd", "abd");
    test::writeFile(scratch / "sub/abc", "abc");
    test::writeFile(scratch / "empty", "");
    fs::create_symlink(scratch / "abc", scratch / "link");
    fs::create_directories(scratch / "folder");
    struct Case {
        const char* name;
        ReleaseFile entry;
        bool current;
    };
    const std::vector<Case> cases = {
        {"matching file", {"abc", 3, abcSHA1}, true},
        {"matching file in a folder", {"sub/abc", 3, abcSHA1}, true},
        {"empty file", {"empty", 0, emptySHA1}, true},
        {"same size, other content", {"abd", 3, abcSHA1}, false},
        {"size differs", {"abc", 4, abcSHA1}, false},
        {"negative size", {"abc", -3, abcSHA1}, false},
        {"missing file", {"missing", 3, abcSHA1}, false},
        {"link to a matching file", {"link", 3, abcSHA1}, false},
        {"folder", {"folder", 3, abcSHA1}, false},
        {"unsafe path to a matching file", {"sub/../abc", 3, abcSHA1}, false},
        {"listed again, matching", {"abc", 3, abcSHA1}, true},
    };
    std::vector<ReleaseFile> entries;
    for (const auto& c : cases) entries.push_back(c.entry);

    const auto current = ReleaseManifest::whichAreCurrent(scratch.path(), entries);
    ASSERT_EQ(current.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(current[index], cases[index].current) << cases[index].name;
    }
    EXPECT_TRUE(ReleaseManifest::whichAreCurrent(scratch.path(), {}).empty());
}

// Many more files than readers, matching and not in an irregular pattern,
// some past the digest's 1 MiB chunk: each flag belongs to its own entry.
TEST(ReleaseManifest, WhichAreCurrentKeepsEachFlagWithItsEntry) {
    test::TemporaryDirectory scratch;
    std::vector<ReleaseFile> entries;
    std::vector<bool> expected;
    // Every tenth file has 1 MiB plus its index in bytes, the others 7 bytes times their index.
    // Such uneven work can finish out of order, and a flag stored by order of completion would
    // then land on the wrong entry.
    for (int index = 0; index < 97; ++index) {
        const std::string name = "f" + std::to_string(index);
        const std::string content(static_cast<std::size_t>(index % 10 == 0 ? (1 << 20) + index : index * 7), 'x');
        test::writeFile(scratch / name, content);
        // An index that leaves 1 when divided by 3, or that 7 divides, is listed wrongly: 0, 1, 4,
        // 7 and 10 are, while 2, 3, 5 and 6 match.
        const bool matches = index % 3 != 1 && index % 7 != 0;
        // Those that do not match differ in their size or in their first byte.
        const std::string listed = matches ? content : index % 2 == 0 ? content + "y" : "y" + content.substr(1);
        // The entry describes the listed text while the disk holds the content. File 1 has seven
        // x's but is listed as a y and six x's, so only the SHA-1 differs; file 4 has 28 x's and
        // is listed with 29 bytes.
        entries.push_back({name, static_cast<std::int64_t>(listed.size()), digestHex(DigestAlgorithm::sha1, listed)});
        expected.push_back(matches);
    }
    EXPECT_EQ(ReleaseManifest::whichAreCurrent(scratch.path(), entries), expected);
}

// Lines with fewer than three fields, or with a size that is no 64-bit number, leave no trace; a
// bad SHA-1 or an unsafe path becomes a ManifestLineError in the line's place. Unlike the strict
// reader, this one takes negative sizes and ignores fields after the third, so code that uses its
// entries must be ready for a size such as -5.
TEST(ReleaseManifest, LenientReadingTable) {
    const std::string outside = "El manifiesto contiene una ruta fuera de la carpeta de instalación.";
    const auto entry = [](std::string path, std::int64_t size, std::string sha1) {
        return ManifestLine(ReleaseFile{std::move(path), size, std::move(sha1)});
    };
    // This message names the path after backslashes have become slashes, lib/x.jar for lib\x.jar,
    // whereas the strict reader quotes it as written.
    const auto badSHA1 = [](const std::string& path) {
        return ManifestLine(ManifestLineError{ManifestLineError::Kind::invalidSHA1,
                                              "SHA-1 inválido en el manifiesto para " + path + "."});
    };
    const auto unsafe = [&] { return ManifestLine(ManifestLineError{ManifestLineError::Kind::unsafePath, outside}); };
    struct Case {
        const char* name;
        std::string text;
        std::vector<ManifestLine> lines;
    };
    // In ../x|3|zz both the path and the SHA-1 are bad, and only the SHA-1 error is recorded.
    // Swapping the two checks would change the kind of error a caller sees for such a line.
    const Case cases[] = {
        {"lines in order, any line break", "a|3|" + abcSHA1 + "\r\n\r\nb/c|0|" + emptySHA1 + "\xE2\x80\xA8",
         {entry("a", 3, abcSHA1), entry("b/c", 0, emptySHA1)}},
        {"two fields are skipped", "a|3\nb|0|" + emptySHA1, {entry("b", 0, emptySHA1)}},
        {"one field is skipped", "just a name", {}},
        {"fields after the third are ignored", "a|3|" + abcSHA1 + "|extra|more", {entry("a", 3, abcSHA1)}},
        {"an empty size is skipped", "a||" + abcSHA1, {}},
        {"a size of x is skipped", "a|x|" + abcSHA1, {}},
        {"a size with a blank is skipped", "a| 3|" + abcSHA1, {}},
        {"a size past 64 bits is skipped", "a|9223372036854775808|" + abcSHA1, {}},
        {"a negative size is accepted", "a|-5|" + abcSHA1, {entry("a", -5, abcSHA1)}},
        {"the smallest 64-bit size is accepted", "a|-9223372036854775808|" + abcSHA1,
         {entry("a", std::numeric_limits<std::int64_t>::min(), abcSHA1)}},
        {"a plus sign reads as its number", "a|+3|" + abcSHA1, {entry("a", 3, abcSHA1)}},
        {"backslashes read as slashes", "lib\\x.jar|3|" + abcSHA1Upper + " ", {entry("lib/x.jar", 3, abcSHA1)}},
        {"a 39-digit SHA-1 names the path after replacement", "lib\\x.jar|3|" + abcSHA1.substr(1),
         {badSHA1("lib/x.jar")}},
        {"an unsafe path", "a\\..\\b|3|" + abcSHA1, {unsafe()}},
        {"the SHA-1 is judged before the path", "../x|3|zz", {badSHA1("../x")}},
        {"a refused line keeps its place among the others",
         "a|3|" + abcSHA1 + "\nb|3|bad\nc|0|" + emptySHA1,
         {entry("a", 3, abcSHA1), badSHA1("b"), entry("c", 0, emptySHA1)}},
        {"a path with a control character is quoted masked", std::string("a\x1B" "b|3|z", 7),
         {badSHA1("a\xEF\xBF\xBD" "b")}},
        {"empty text", "", {}},
        {"only line breaks", "\n\r\n\f", {}},
    };
    for (const auto& c : cases) {
        std::vector<ManifestLine> lines;
        ASSERT_NO_THROW(lines = ReleaseManifest::parse(c.text, ReleaseManifest::lenient)) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// The first line combines what the strict reader tidies up: backslashes, a plus sign, blanks
// around the SHA-1, upper-case digits and a CR LF break. Both readers have to normalise these
// alike, or one manifest would yield different entries depending on the reader.
TEST(ReleaseManifest, BothReadersAgreeOnEveryLineTheStrictOneTakes) {
    const std::string text = "Contents\\MacOS\\x|+3| " + abcSHA1Upper + "\t\r\n.../.a|0|" + emptySHA1 + "\n";
    std::vector<ManifestLine> lenient;
    // Wrapping the strict entries as ManifestLine lets one comparison also show that the lenient
    // result holds no error and skipped no line.
    for (const auto& entry : ReleaseManifest::parse(text)) lenient.emplace_back(entry);
    EXPECT_EQ(ReleaseManifest::parse(text, ReleaseManifest::lenient), lenient);
}
