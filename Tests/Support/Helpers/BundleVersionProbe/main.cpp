// Prints the version the program reads from its own bundle, so tests can
// copy it into a fake "X.app/Contents/MacOS" and check what it reports.
// With "--rewrite-between <version>" it reads once, rewrites its bundle's
// Info.plist with <version>, and prints what a second read answers. With
// "--embedded <version>" it first registers an embedded property list
// carrying <version>, as the remote-support agent does.
#include <fstream>
#include <iostream>
#include <string>

#include "Config/AppConfig.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/ProcessSetup.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    if (argc == 3 && std::string(argv[1]) == "--embedded") {
        orvenkast::bundle::registerEmbeddedInfoPlist(
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleShortVersionString</key><string>") +
            argv[2] + "</string></dict></plist>\n");
    }
    std::cout << orvenkast::AppConfig::appVersion() << "\n";
    if (argc == 3 && std::string(argv[1]) == "--rewrite-between") {
        const auto app = orvenkast::bundle::mainBundlePath();
        if (!app) return 3;
        std::ofstream(*app / "Contents" / "Info.plist", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleShortVersionString</key><string>"
            << argv[2] << "</string></dict></plist>\n";
        std::cout << orvenkast::AppConfig::appVersion() << "\n";
    }
    return 0;
}
