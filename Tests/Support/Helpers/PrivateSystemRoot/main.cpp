// A private system root for tests: runs one command as root in new mount,
// network and PID namespaces, chrooted into a root made of bind mounts of
// the host's top-level folders, so that programs that live at fixed system
// paths (the remote-support agent, the launchctl stand-in) run unchanged
// without touching the host.
//
//   PrivateSystemRoot --state <folder> [--visible <folder>]... [--readable <folder>]...
//                     [--fresh <folder>]... -- <program> [arguments...]
//
// Inside:
// - every top-level folder of the host is there, bound read-only (links such
//   as /bin -> usr/bin are copied as links); /dev is the host's, with a fresh
//   /dev/shm; /proc is mounted anew and shows only the namespace's processes;
// - /Library, /Applications, /tmp, /run and root's home folder (from the
//   password database) are fresh, empty folders kept in <state> (Library,
//   Applications, tmp, run, home), so the caller can look at them afterwards;
// - so is each --fresh folder, a folder of the host's (/etc/ssl/certs, for
//   a trust store of the test's own), kept in <state>/fresh/<n> in the
//   order given;
// - each --visible folder (the build folder, the test's scratch folder) is
//   bound writable at its own path, also when it lies below /tmp or root's
//   home; each --readable folder (the source folder) the same, read-only,
//   beneath the writable ones (the build folder may lie inside the source);
// - the network has only the loopback interface, up: a server on
//   127.0.0.1:<port> inside clashes with nothing outside;
// - this program is the namespace's first process: it reaps every orphan,
//   and when the command ends it kills whatever is left inside.
// The command gets the caller's environment with HOME set to root's home
// and ORVENKAST_IN_PRIVATE_SYSTEM_ROOT=1, the working folder kept when it
// exists inside.
//
// Exit: the command's exit code, 128 + the signal when a signal ended it,
// 125 when the root could not be made (the failed step on standard error).
// Needs root (CAP_SYS_ADMIN); tests only.

#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSetupFailed = 125;

struct Arguments {
    fs::path state;
    std::vector<fs::path> visible;
    std::vector<fs::path> readable;
    std::vector<fs::path> fresh;
    std::vector<std::string> command;
};

[[noreturn]] void die(const std::string& step) {
    std::cerr << "PrivateSystemRoot: " << step << ": " << std::strerror(errno) << std::endl;
    std::_Exit(kSetupFailed);
}

[[noreturn]] void usage() {
    std::cerr << "Usage: PrivateSystemRoot --state <folder> [--visible <folder>]... [--readable <folder>]... "
                 "[--fresh <folder>]... -- <program> [arguments...]"
              << std::endl;
    std::_Exit(kSetupFailed);
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        if (argument == "--state") {
            arguments.state = argv[++i];
        } else if (argument == "--visible") {
            arguments.visible.emplace_back(argv[++i]);
        } else if (argument == "--readable") {
            arguments.readable.emplace_back(argv[++i]);
        } else if (argument == "--fresh") {
            arguments.fresh.emplace_back(argv[++i]);
        } else {
            usage();
        }
    }
    for (; i < argc; ++i) arguments.command.emplace_back(argv[i]);
    if (arguments.state.empty() || !arguments.state.is_absolute() || arguments.command.empty()) usage();
    for (const auto& folder : arguments.visible) {
        if (!folder.is_absolute()) usage();
    }
    for (const auto& folder : arguments.readable) {
        if (!folder.is_absolute()) usage();
    }
    for (const auto& folder : arguments.fresh) {
        if (!folder.is_absolute()) usage();
    }
    return arguments;
}

void bindInto(const fs::path& source, const fs::path& target, bool readOnly) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        die("bind " + source.string());
    }
    if (readOnly) {
        // Read-only through every mount below it too, not only the top one.
        mount_attr attributes{};
        attributes.attr_set = MOUNT_ATTR_RDONLY;
        if (::mount_setattr(AT_FDCWD, target.c_str(), AT_RECURSIVE, &attributes, sizeof attributes) != 0) {
            die("read-only " + source.string());
        }
    }
}

void makeFolder(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + path.string());
    if (::chmod(path.c_str(), mode) != 0) die("chmod " + path.string());
}

void bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) die("loopback flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) die("loopback up");
    ::close(fd);
}

// Everything below runs as the new PID namespace's first process.
void buildRoot(const Arguments& arguments, const fs::path& rootHome) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) die("unshare mount and network namespaces");
    // Nothing mounted from here on reaches the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private mounts");

    const fs::path root = arguments.state / "root";
    makeFolder(root, 0755);
    if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) die("root tmpfs");

    const fs::path homeTop = *(++rootHome.begin());  // "root" for /root
    const std::vector<std::string> fresh = {"Library", "Applications", "tmp", "run"};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/", error)) {
        const std::string name = entry.path().filename().string();
        if (name == "proc" || std::find(fresh.begin(), fresh.end(), name) != fresh.end() ||
            (rootHome.parent_path() == "/" && name == homeTop.string())) {
            continue;
        }
        const fs::path target = root / name;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            if (::symlink(fs::read_symlink(entry.path()).c_str(), target.c_str()) != 0) die("link " + name);
        } else if (S_ISDIR(info.st_mode)) {
            makeFolder(target, info.st_mode & 07777);
            bindInto(entry.path(), target, name != "dev");
        } else if (S_ISREG(info.st_mode)) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) die("file " + name);
            ::close(fd);
            bindInto(entry.path(), target, true);
        }
    }
    if (fs::is_directory(root / "dev/shm")) {
        if (::mount("tmpfs", (root / "dev/shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            die("/dev/shm");
        }
    }

    struct Fresh {
        std::string stateName;
        fs::path inside;
        mode_t mode;
    };
    const std::vector<Fresh> freshFolders = {
        {"Library", "/Library", 0755}, {"Applications", "/Applications", 0775}, {"tmp", "/tmp", 01777},
        {"run", "/run", 0755},         {"home", rootHome, 0700},
    };
    for (const auto& folder : freshFolders) {
        const fs::path source = arguments.state / folder.stateName;
        makeFolder(source, folder.mode);
        const fs::path target = root / folder.inside.relative_path();
        if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) die("mount point " + folder.inside.string());
        bindInto(source, target, false);
    }
    // Over the host's folder, which exists as the mount point.
    if (!arguments.fresh.empty()) makeFolder(arguments.state / "fresh", 0755);
    for (std::size_t index = 0; index < arguments.fresh.size(); ++index) {
        const fs::path source = arguments.state / "fresh" / std::to_string(index);
        makeFolder(source, 0755);
        bindInto(source, root / arguments.fresh[index].relative_path(), false);
    }

    // Read-only ones first, so that a writable folder inside one (the build
    // folder inside the source folder) is bound over it and stays writable.
    for (const auto& folder : arguments.readable) {
        const fs::path target = root / folder.relative_path();
        fs::create_directories(target, error);
        bindInto(folder, target, true);
    }
    for (const auto& folder : arguments.visible) {
        const fs::path target = root / folder.relative_path();
        fs::create_directories(target, error);
        bindInto(folder, target, false);
    }

    makeFolder(root / "proc", 0555);
    if (::mount("proc", (root / "proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        die("/proc");
    }
    bringLoopbackUp();

    const fs::path workingFolder = fs::current_path(error);
    if (::chroot(root.c_str()) != 0) die("chroot");
    if (workingFolder.empty() || ::chdir(workingFolder.c_str()) != 0) {
        if (::chdir("/") != 0) die("chdir /");
    }
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kSetupFailed;
}

[[noreturn]] void runAsFirstProcess(const Arguments& arguments, const fs::path& rootHome) {
    buildRoot(arguments, rootHome);

    const pid_t command = ::fork();
    if (command < 0) die("fork");
    if (command == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setenv("HOME", rootHome.c_str(), 1);
        ::setenv("ORVENKAST_IN_PRIVATE_SYSTEM_ROOT", "1", 1);
        std::vector<char*> argv;
        for (const auto& word : arguments.command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::cerr << "PrivateSystemRoot: cannot run " << arguments.command[0] << ": " << std::strerror(errno)
                  << std::endl;
        std::_Exit(127);
    }

    // Reap every orphan until the command ends, then end the rest.
    int commandStatus = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) die("wait");
        if (ended == command) {
            commandStatus = status;
            break;
        }
    }
    ::kill(-1, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    std::_Exit(exitCodeOf(commandStatus));
}

pid_t firstProcess = -1;

void endFirstProcess(int) {
    if (firstProcess > 0) ::kill(firstProcess, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    if (::geteuid() != 0) {
        std::cerr << "PrivateSystemRoot: needs root" << std::endl;
        return kSetupFailed;
    }
    const passwd* rootEntry = ::getpwuid(0);
    const fs::path rootHome = rootEntry && rootEntry->pw_dir && rootEntry->pw_dir[0] == '/'
                                  ? fs::path(rootEntry->pw_dir).lexically_normal()
                                  : fs::path("/root");
    if (rootHome == "/") {
        std::cerr << "PrivateSystemRoot: root's home folder is /" << std::endl;
        return kSetupFailed;
    }

    // A test that dies (killed at its time limit) takes the root with it:
    // the handler below then ends the first process, and so everything inside.
    struct sigaction action {};
    action.sa_handler = endFirstProcess;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    if (::unshare(CLONE_NEWPID) != 0) die("unshare PID namespace");
    firstProcess = ::fork();
    if (firstProcess < 0) die("fork");
    if (firstProcess == 0) {
        // The namespace goes with us: if this program's parent side dies,
        // the first process (and so everything inside) dies too.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
        runAsFirstProcess(arguments, rootHome);
    }

    int status = 0;
    while (::waitpid(firstProcess, &status, 0) < 0) {
        if (errno != EINTR) die("wait");
    }
    // No exit handlers: after unshare(CLONE_NEWPID) every new task of this
    // process would land in the namespace that has just ended, and the
    // leak checker of a sanitizer build starts one at exit.
    std::_Exit(exitCodeOf(status));
}
