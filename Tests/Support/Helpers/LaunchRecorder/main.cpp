// Stands in for a launcher that another one opens: records how it was
// started into "launch-record.txt" beside its own executable (written whole,
// then renamed into place) and exits 0. Lines:
//   argument=<each argument, in order>
//   ORVENKAST_HOME=<value, or <unset>>
//   session=<its session id>
//   fds=<its open descriptors, comma-separated>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 1;
    const auto record = self.parent_path() / "launch-record.txt";

    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            fds += (fds.empty() ? "" : ",") + std::string(entry->d_name);
        }
        closedir(dir);
    }
    const char* home = std::getenv("ORVENKAST_HOME");

    {
        std::ofstream out(record.string() + ".partial");
        for (int i = 1; i < argc; ++i) out << "argument=" << argv[i] << "\n";
        out << "ORVENKAST_HOME=" << (home ? home : "<unset>") << "\n";
        out << "session=" << getsid(0) << "\n";
        out << "fds=" << fds << "\n";
    }
    std::filesystem::rename(record.string() + ".partial", record, error);
    return error ? 1 : 0;
}
