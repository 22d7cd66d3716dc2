#include "Platform/Tools.hpp"

namespace orvenkast {

const ToolTable& ToolTable::builtIn() {
    static const ToolTable table = macOS();
    return table;
}

}  // namespace orvenkast
