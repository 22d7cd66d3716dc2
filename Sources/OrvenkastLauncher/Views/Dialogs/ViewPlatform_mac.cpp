#include "Views/Dialogs/ViewPlatform.hpp"

namespace orvenkast::ViewPlatform {

Qt::WindowFlags sheetWindowFlags() { return Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint; }

}  // namespace orvenkast::ViewPlatform
