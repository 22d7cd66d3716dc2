#pragma once
// What the views do differently per platform, one file per platform beside
// this one (the physical Control key is the shell's:
// `shell::physicalControlModifier`).

#include <Qt>

namespace orvenkast::ViewPlatform {

/// The window flags of a dialog attached to the main window: a sheet on
/// macOS, a plain dialog window elsewhere (Qt::Sheet is no sheet there);
/// a title and no close button of its own on both.
Qt::WindowFlags sheetWindowFlags();

}  // namespace orvenkast::ViewPlatform
