// Prints the version the program reads from its own bundle, so tests can
// copy it into a fake "X.app/Contents/MacOS" and check what it reports.
#include <iostream>

#include "Config/AppConfig.hpp"
#include "Foundation/ProcessSetup.hpp"

int main() {
    orvenkast::initializeProcess();
    std::cout << orvenkast::AppConfig::appVersion() << "\n";
    return 0;
}
