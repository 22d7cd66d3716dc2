// Linux stand-in of ditto for copying application bundles:
//
//   ditto [options] <source> <destination>
//
// A folder is merged into the destination, which is created with its
// parents when missing: files of the source replace those of the same name,
// other files already there stay, symbolic links, modes and times are kept
// (`cp -a <source>/. <destination>`). A single file is copied to the
// destination path, or into it when it is a folder. The options that only
// concern macOS metadata (resource forks, extended attributes, quarantine,
// ACLs, HFS compression, verbosity) are accepted and have no effect here;
// any other option is refused.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: ditto [--rsrc|--norsrc|--extattr|--noextattr|--qtn|--noqtn|--acl|--noacl|"
                 "--preserveHFSCompression|--nopreserveHFSCompression|-v|-V] <source> <destination>\n";
    return 1;
}

int failure(const fs::path& path, const std::error_code& error) {
    std::cerr << "ditto: " << path.string() << ": " << orvenkast::describeSystemError(error.value()) << "\n";
    return 1;
}

[[noreturn]] void copyWithCp(const std::string& source, const std::string& destination) {
    // cp must see SIGPIPE as any program does; we ignore it.
    ::signal(SIGPIPE, SIG_DFL);
    ::execl("/bin/cp", "cp", "-a", "--", source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
    std::cerr << "ditto: /bin/cp: " << orvenkast::describeSystemError(errno) << "\n";
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    static const std::set<std::string> ignored = {
        "--rsrc", "--norsrc", "--extattr", "--noextattr", "--qtn", "--noqtn", "--acl", "--noacl",
        "--preserveHFSCompression", "--nopreserveHFSCompression", "-v", "-V"};
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        }
        if (!argument.empty() && argument[0] == '-') {
            if (!ignored.count(argument)) return usage();
            continue;
        }
        operands.push_back(argument);
    }
    if (operands.size() != 2 || operands[0].empty() || operands[1].empty()) return usage();
    const fs::path source = operands[0];
    const fs::path destination = operands[1];

    std::error_code error;
    const auto sourceStatus = fs::symlink_status(source, error);
    if (error || !fs::exists(sourceStatus)) return failure(source, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));

    if (fs::is_directory(sourceStatus)) {
        fs::create_directories(destination, error);
        if (error) return failure(destination, error);
        if (!fs::is_directory(destination)) return failure(destination, std::make_error_code(std::errc::not_a_directory));
        copyWithCp((source / ".").string(), destination.string());
    }
    if (fs::is_directory(destination)) copyWithCp(source.string(), destination.string());
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), error);
        if (error) return failure(destination.parent_path(), error);
    }
    copyWithCp(source.string(), destination.string());
}
