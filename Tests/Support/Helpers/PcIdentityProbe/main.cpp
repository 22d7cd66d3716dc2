// Loads or creates a PC identity in a folder and prints its pcId and public
// key, one per line; on failure prints "ERROR <type>: <description>" and
// exits with 1. Used by the tests that race several processes and that make
// a write fail.
//   PcIdentityProbe <folder> [--wait-for <path>] [--file-size-limit <bytes>]
// --wait-for spins until the path exists, so that many probes start together.
// --file-size-limit sets RLIMIT_FSIZE, so writing the identity fails midway.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"
#include "Identity/PcIdentity.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    if (argc < 2) return 2;
    const std::filesystem::path folder = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--wait-for") {
            while (!std::filesystem::exists(argv[i + 1])) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (option == "--file-size-limit") {
            const auto limit = orvenkast::text::toInteger<rlim_t>(argv[i + 1]);
            if (!limit) return 2;
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const rlimit value{*limit, *limit};
            if (setrlimit(RLIMIT_FSIZE, &value) != 0) return 2;
        } else {
            return 2;
        }
    }
    try {
        const auto identity = orvenkast::PcIdentity::loadOrCreate(folder);
        std::cout << identity.pcId << "\n" << identity.publicKey << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cout << "ERROR " << orvenkast::errorTypeName(error) << ": " << orvenkast::errorDescription(error) << "\n";
        return 1;
    }
}
