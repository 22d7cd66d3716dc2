// Linux stand-in of hdiutil, for the three verbs the RustDesk installation
// uses. Linux containers have no loop devices, so an "image" here is a file
// of our own format, a header line and then a tar stream of the volume:
//
//   orvenkast-hdiutil-image 1\n
//   <tar stream of the volume's content>
//
//   hdiutil create [-volname <n>] [-fs <f>] [-format <f>] [-ov] -srcfolder <folder> <image>
//   hdiutil attach [-readonly] [-nobrowse] [-noautoopen] [-noverify] [-quiet] -mountpoint <m> <image>
//   hdiutil detach <m> [-force] [-quiet]
//
// "attach" checks the header (anything else fails as hdiutil does, "image not
// recognized", exit 1) and unpacks into the existing folder <m> with tar,
// whose own rules keep every member inside it: absolute names lose their
// leading "/", members with ".." are skipped, and a symbolic link that points
// out is only made once everything else is extracted, so no member is ever
// written through one. With -readonly no write bit (and no set-id bit) is
// left on anything unpacked. "detach" empties <m> again (giving folders
// back their write bit first, never following a link) and leaves the
// folder itself; it fails only when <m> is not a folder.
//
// Exit codes: 0 done, 1 failed (a message on standard error), 2 bad usage.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Foundation/ProcessSetup.hpp"
#include "Platform/Tools.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "orvenkast-hdiutil-image 1\n";

enum Exit { done = 0, failed = 1, usage = 2 };

struct Failure {
    Exit code;
    std::string message;
};

[[noreturn]] void fail(std::string_view verb, std::string_view reason) {
    throw Failure{failed, "hdiutil: " + std::string(verb) + " failed - " + std::string(reason)};
}

// Runs tar with `fd` as its standard input or output and waits for it.
int runTar(const std::vector<std::string>& arguments, int fd, int target) {
    std::vector<char*> argv;
    const std::string tar = orvenkast::ToolTable::builtIn().tar.string();
    argv.push_back(const_cast<char*>(tar.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, tar.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The value after an option, or a usage failure.
std::string valueAfter(const std::vector<std::string>& arguments, std::size_t& index) {
    if (index + 1 >= arguments.size()) throw Failure{usage, "hdiutil: " + arguments[index] + " needs a value"};
    return arguments[++index];
}

int create(const std::vector<std::string>& arguments) {
    std::optional<fs::path> source;
    std::optional<fs::path> image;
    bool overwrite = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-srcfolder") {
            source = valueAfter(arguments, i);
        } else if (argument == "-volname" || argument == "-fs" || argument == "-format") {
            valueAfter(arguments, i);
        } else if (argument == "-ov") {
            overwrite = true;
        } else if (!argument.empty() && argument[0] == '-') {
            throw Failure{usage, "hdiutil: create: unknown option " + argument};
        } else if (!image) {
            image = argument;
        } else {
            throw Failure{usage, "hdiutil: create: more than one image"};
        }
    }
    if (!source || !image) throw Failure{usage, "Usage: hdiutil create -srcfolder <folder> <image>"};
    if (!isFolder(*source)) fail("create", "No such file or directory");
    struct stat info {};
    if (!overwrite && ::lstat(image->c_str(), &info) == 0) fail("create", "File exists");

    // Written under a temporary name and renamed, so a failed run leaves no
    // image that looks whole.
    const fs::path temporary = image->string() + ".creating";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", std::strerror(errno));
    const bool written = writeAll(fd, kHeader) &&
                         runTar({"--create", "--file=-", "--numeric-owner", "--directory=" + source->string(), "."}, fd,
                                STDOUT_FILENO) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), image->c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail("create", "could not write the image");
    }
    std::cout << "created: " << image->string() << "\n";
    return done;
}

// Takes every write bit and set-id bit away below `folder`, and from the
// folder itself; links are left alone (chmod would follow them).
void makeReadOnly(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> items{folder};
    for (fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error), end;
         !error && walk != end; walk.increment(error)) {
        items.push_back(walk->path());
    }
    for (const auto& item : items) {
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        ::chmod(item.c_str(), info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID | 0222));
    }
}

int attach(const std::vector<std::string>& arguments) {
    std::optional<fs::path> mountPoint;
    std::optional<fs::path> image;
    bool readOnly = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-mountpoint") {
            mountPoint = valueAfter(arguments, i);
        } else if (argument == "-readonly") {
            readOnly = true;
        } else if (argument == "-nobrowse" || argument == "-noautoopen" || argument == "-noverify" ||
                   argument == "-quiet") {
        } else if (!argument.empty() && argument[0] == '-') {
            throw Failure{usage, "hdiutil: attach: unknown option " + argument};
        } else if (!image) {
            image = argument;
        } else {
            throw Failure{usage, "hdiutil: attach: more than one image"};
        }
    }
    if (!mountPoint || !image) throw Failure{usage, "Usage: hdiutil attach -mountpoint <folder> <image>"};

    const int fd = ::open(image->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("attach", "No such file or directory");
    char header[kHeader.size()];
    const ssize_t n = ::read(fd, header, sizeof header);
    if (n != static_cast<ssize_t>(sizeof header) || std::string_view(header, sizeof header) != kHeader) {
        ::close(fd);
        fail("attach", "image not recognized");
    }
    if (!isFolder(*mountPoint)) {
        ::close(fd);
        fail("attach", "mount point does not exist");
    }
    // The descriptor stands after the header: tar reads the stream from there.
    const int status = runTar({"--extract", "--file=-", "--no-same-owner", "--directory=" + mountPoint->string()}, fd,
                              STDIN_FILENO);
    ::close(fd);
    if (status != 0) fail("attach", "image not recognized");
    if (readOnly) makeReadOnly(*mountPoint);
    std::cout << "/dev/disk-standin\tApple_HFS\t" << mountPoint->string() << "\n";
    return done;
}

int detach(const std::vector<std::string>& arguments) {
    std::optional<fs::path> mountPoint;
    for (const auto& argument : arguments) {
        if (argument == "-force" || argument == "-quiet") continue;
        if (!argument.empty() && argument[0] == '-') throw Failure{usage, "hdiutil: detach: unknown option " + argument};
        if (mountPoint) throw Failure{usage, "hdiutil: detach: more than one device"};
        mountPoint = argument;
    }
    if (!mountPoint) throw Failure{usage, "Usage: hdiutil detach <mount point> [-force]"};
    if (!isFolder(*mountPoint)) fail("detach", "No such file or directory");

    // Folders first get their owner's rights back (a read-only volume), each
    // before the walk enters it, so that their entries can go; remove_all
    // never follows a link.
    const auto openUp = [](const fs::path& folder) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
        }
    };
    openUp(*mountPoint);
    std::error_code error;
    for (fs::recursive_directory_iterator walk(*mountPoint, fs::directory_options::none, error), end;
         !error && walk != end; walk.increment(error)) {
        openUp(walk->path());
    }
    for (const auto& entry : fs::directory_iterator(*mountPoint, error)) fs::remove_all(entry.path(), error);
    std::cout << "\"" << mountPoint->string() << "\" ejected.\n";
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.empty()) throw Failure{usage, "Usage: hdiutil <verb> <options>"};
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments[0] == "create") return create(rest);
        if (arguments[0] == "attach") return attach(rest);
        if (arguments[0] == "detach") return detach(rest);
        throw Failure{usage, "hdiutil: unknown verb " + arguments[0]};
    } catch (const Failure& failure) {
        std::cerr << failure.message << "\n";
        return failure.code;
    }
}
