// Linux stand-in of codesign. Linux has no code signing, so this program
// checks a bundle against a signature file of its own inside the bundle,
// "Contents/_CodeSignature/OrvenkastStandIn", which lists the team id and
// the SHA-256 of every file:
//
//   orvenkast-codesign-standin 1
//   team <team id>
//   file <sha256> <path relative to the bundle>
//   …                                           (sorted by path)
//
//   codesign --verify [--deep] [--strict] [-R=<requirement>] <bundle>
//   codesign --sign <team id> <bundle>          (writes that file)
//
// Verification fails closed: a missing or unreadable signature file, a
// file added, removed or changed, anything but plain files and folders in
// the bundle, or a requirement other than the team form
//   anchor apple generic and certificate leaf[subject.OU] = "<team id>"
// naming another team all fail. It stands in for the real check so that
// every step that calls codesign runs here; it is not cryptographic: anyone
// who can write the bundle can also rewrite the signature file.
//
// Exit codes as codesign's: 0 valid, 1 verification failed, 2 bad usage,
// 3 the requirement is not satisfied.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"

namespace fs = std::filesystem;
namespace text = orvenkast::text;

namespace {

constexpr std::string_view kHeader = "orvenkast-codesign-standin 1";
constexpr std::string_view kRequirementPrefix = "anchor apple generic and certificate leaf[subject.OU] = \"";

enum Exit { valid = 0, failed = 1, usage = 2, unsatisfied = 3 };

struct Failure {
    Exit code;
    std::string message;
};

fs::path signatureFile(const fs::path& bundle) { return bundle / "Contents/_CodeSignature/OrvenkastStandIn"; }

bool isPlainTeam(std::string_view team) {
    return !team.empty() && std::all_of(team.begin(), team.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// The signature text the bundle's files call for, or the reason there is none.
std::string expectedSignature(const fs::path& bundle, std::string_view team) {
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Failure{failed, "code object is not signed at all"};
    }
    const fs::path signature = signatureFile(bundle);
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const auto status = walk->symlink_status(error);
        if (error) break;
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) throw Failure{failed, "unsupported entry " + walk->path().string()};
        if (walk->path() == signature) continue;
        const std::string relative = walk->path().lexically_relative(bundle).generic_string();
        if (relative.find('\n') != std::string::npos) throw Failure{failed, "unsupported name " + relative};
        files.emplace_back(relative, walk->path());
    }
    if (error) throw Failure{failed, orvenkast::describeSystemError(error.value())};
    std::sort(files.begin(), files.end());

    std::string text = std::string(kHeader) + "\nteam " + std::string(team) + "\n";
    for (const auto& [relative, path] : files) {
        text += "file " + orvenkast::FileHash::sha256(path) + " " + relative + "\n";
    }
    return text;
}

void verify(const fs::path& bundle, const std::optional<std::string>& requirement) {
    const auto recorded = orvenkast::readWholeFile(signatureFile(bundle));
    if (!recorded) throw Failure{failed, "code object is not signed at all"};
    const auto teamLine = text::split(*recorded, "\n");
    if (teamLine.size() < 2 || teamLine[0] != kHeader || !teamLine[1].starts_with("team ")) {
        throw Failure{failed, "invalid signature (code or signature have been modified)"};
    }
    const std::string team = teamLine[1].substr(5);
    if (expectedSignature(bundle, team) != *recorded) {
        throw Failure{failed, "a sealed resource is missing or invalid"};
    }
    if (requirement) {
        const std::string_view r = *requirement;
        const bool teamForm = r.starts_with(kRequirementPrefix) && r.size() > kRequirementPrefix.size() &&
                              r.back() == '"';
        const std::string_view wanted =
            teamForm ? r.substr(kRequirementPrefix.size(), r.size() - kRequirementPrefix.size() - 1) : "";
        if (!teamForm || wanted != team) {
            throw Failure{unsatisfied, "test-requirement: code failed to satisfy specified code requirement(s)"};
        }
    }
}

void sign(const fs::path& bundle, std::string_view team) {
    if (!isPlainTeam(team)) throw Failure{usage, "invalid team id"};
    const fs::path signature = signatureFile(bundle);
    std::error_code error;
    fs::remove(signature, error);
    const std::string text = expectedSignature(bundle, team);
    fs::create_directories(signature.parent_path(), error);
    try {
        orvenkast::replaceFileAtomically(signature, text, 0644);
    } catch (const orvenkast::FileError&) {
        throw Failure{failed, "cannot write " + signature.string()};
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    bool verifying = false;
    std::optional<std::string> signTeam, requirement;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--verify" || a == "-v") {
            verifying = true;
        } else if (a == "--deep" || a == "--strict") {
            // Always deep and strict here: every file of the bundle is checked.
        } else if (a.starts_with("-R=")) {
            requirement = a.substr(3);
        } else if ((a == "--sign" || a == "-s") && i + 1 < arguments.size()) {
            signTeam = arguments[++i];
        } else if (a.starts_with("-")) {
            std::cerr << "codesign: unsupported option " << a << "\n";
            return usage;
        } else {
            operands.push_back(a);
        }
    }
    if (operands.size() != 1 || verifying == signTeam.has_value()) {
        std::cerr << "usage: codesign --verify [--deep] [--strict] [-R=<requirement>] <bundle>\n"
                     "       codesign --sign <team id> <bundle>\n";
        return usage;
    }
    const fs::path bundle = operands.front();
    try {
        if (signTeam) {
            sign(bundle, *signTeam);
        } else {
            verify(bundle, requirement);
        }
        return valid;
    } catch (const Failure& failure) {
        std::cerr << bundle.string() << ": " << failure.message << "\n";
        return failure.code;
    } catch (const std::exception& error) {
        std::cerr << bundle.string() << ": " << orvenkast::errorDescription(error) << "\n";
        return failed;
    }
}
