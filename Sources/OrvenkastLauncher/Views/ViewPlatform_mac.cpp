#include "Views/ViewPlatform.hpp"

namespace orvenkast::ViewPlatform {

// Qt maps Command to Qt::ControlModifier and the Control key to Qt::MetaModifier.
Qt::KeyboardModifier physicalControlModifier() { return Qt::MetaModifier; }

Qt::WindowFlags sheetWindowFlags() { return Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint; }

}  // namespace orvenkast::ViewPlatform
