// Replaces a file with replaceFileAtomically and lets the test kill it at a
// chosen point, to show what a crash leaves behind.
//   AtomicReplaceProbe <target> <byte count> [--die-after-bytes <n>]
//                      [--pause-before-rename <marker>]
// The new content is <byte count> times "n", mode 0644.
// --die-after-bytes sets RLIMIT_FSIZE and leaves SIGXFSZ at its default
//   action, so the process is killed by that signal in the middle of
//   writing the temporary file.
// --pause-before-rename: the check before the rename writes the temporary
//   file's path to <marker> and then waits forever, so that the test can
//   SIGKILL it between the flushed write and the rename.
// Exits 0 after a replacement, 1 with "ERROR <type>: <description>" on a
// failure, 2 on bad arguments.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    if (argc < 3) return 2;
    const std::filesystem::path target = argv[1];
    const auto count = orvenkast::text::toInteger<std::size_t>(argv[2]);
    if (!count) return 2;
    orvenkast::AtomicReplaceOptions options;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--die-after-bytes") {
            const auto limit = orvenkast::text::toInteger<rlim_t>(argv[i + 1]);
            if (!limit) return 2;
            const rlimit noCore{0, 0};
            const rlimit size{*limit, *limit};
            if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
            signal(SIGXFSZ, SIG_DFL);
        } else if (option == "--pause-before-rename") {
            const std::filesystem::path marker = argv[i + 1];
            options.verify = [marker](const std::filesystem::path& temporary) {
                orvenkast::replaceFileAtomically(marker, temporary.string(), 0644);
                for (;;) pause();
            };
        } else {
            return 2;
        }
    }
    try {
        orvenkast::replaceFileAtomically(target, std::string(*count, 'n'), 0644, options);
        return 0;
    } catch (const std::exception& error) {
        std::cout << "ERROR " << orvenkast::errorTypeName(error) << ": " << orvenkast::errorDescription(error) << "\n";
        return 1;
    }
}
