#include "Foundation/Bundle.hpp"
#include "Platform/Tools.hpp"

namespace orvenkast {

const ToolTable& ToolTable::builtIn() {
    // The stand-ins travel with the program (see Sources/StandIns); a tool
    // that is not there simply fails to start.
    static const ToolTable table = standIns(standInsFolder(bundle::runningExecutablePath()));
    return table;
}

}  // namespace orvenkast
