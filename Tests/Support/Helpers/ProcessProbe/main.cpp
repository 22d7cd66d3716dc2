// A child for the process-runner tests. Each mode acts out one behaviour:
//   exit <code>               write nothing, exit with <code>
//   ignore-term <seconds>     ignore SIGTERM, then sleep
//   grandchild <seconds>      leave a background child holding stdout and
//                             stderr for <seconds>, print "parent" and exit
//   flood <megabytes>         write <megabytes> to stdout and to stderr at once
//   echo-input                copy standard input to standard output
//   never-read                exit 0 at once without reading standard input
//   list-fds                  print the open descriptors, one per line
//   signal-state              print "pipe=default|ignored mask=empty|set"
//   env <name>                print the variable's value, or "<unset>"
//   pwd                       print the working folder
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count <= 0) std::_Exit(9);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

int flood(long megabytes) {
    const std::string chunk(1 << 20, 'x');
    auto pour = [&](int fd) {
        for (long i = 0; i < megabytes; ++i) writeAll(fd, chunk);
    };
    std::thread err(pour, 2);
    pour(1);
    err.join();
    return 0;
}

int listDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 3;
    const int own = ::dirfd(dir);
    std::string out;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        out += entry->d_name;
        out += '\n';
    }
    ::closedir(dir);
    writeAll(1, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 64;
    const std::string& mode = args[0];
    const long number = args.size() > 1 ? std::atol(args[1].c_str()) : 0;

    if (mode == "exit") return static_cast<int>(number);
    if (mode == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
        ::sleep(static_cast<unsigned>(number));
        return 0;
    }
    if (mode == "grandchild") {
        if (::fork() == 0) {
            ::sleep(static_cast<unsigned>(number));
            std::_Exit(0);
        }
        writeAll(1, "parent\n");
        return 0;
    }
    if (mode == "flood") return flood(number);
    if (mode == "echo-input") {
        char buffer[65536];
        for (ssize_t count; (count = ::read(0, buffer, sizeof buffer)) > 0;) {
            writeAll(1, std::string_view(buffer, static_cast<std::size_t>(count)));
        }
        return 0;
    }
    if (mode == "never-read") return 0;
    if (mode == "list-fds") return listDescriptors();
    if (mode == "signal-state") {
        struct sigaction current{};
        ::sigaction(SIGPIPE, nullptr, &current);
        sigset_t mask;
        ::sigprocmask(SIG_BLOCK, nullptr, &mask);
        bool maskEmpty = true;
        for (int s = 1; s < 32; ++s) maskEmpty = maskEmpty && !sigismember(&mask, s);
        std::cout << "pipe=" << (current.sa_handler == SIG_IGN ? "ignored" : "default")
                  << " mask=" << (maskEmpty ? "empty" : "set") << "\n";
        return 0;
    }
    if (mode == "env" && args.size() > 1) {
        const char* value = std::getenv(args[1].c_str());
        std::cout << (value ? value : "<unset>") << "\n";
        return 0;
    }
    if (mode == "pwd") {
        std::cout << std::filesystem::current_path().string() << "\n";
        return 0;
    }
    return 64;
}
