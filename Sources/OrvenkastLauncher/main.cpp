#include "Foundation/ProcessSetup.hpp"
#include "LauncherMain.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    return orvenkast::LauncherMain::main(argc, argv);
}
