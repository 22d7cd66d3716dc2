#include "Views/ViewPlatform.hpp"

namespace orvenkast::ViewPlatform {

Qt::KeyboardModifier physicalControlModifier() { return Qt::ControlModifier; }

Qt::WindowFlags sheetWindowFlags() { return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint; }

}  // namespace orvenkast::ViewPlatform
