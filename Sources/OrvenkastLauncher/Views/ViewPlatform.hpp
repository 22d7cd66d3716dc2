#pragma once
// What the views do differently per platform, one file per platform beside
// this one.

#include <Qt>

namespace orvenkast::ViewPlatform {

/// The modifier flag of the physical Control key: Qt::MetaModifier on
/// macOS (where Qt gives Command the Control flag), Qt::ControlModifier
/// elsewhere.
Qt::KeyboardModifier physicalControlModifier();

/// The window flags of a dialog attached to the main window: a sheet on
/// macOS, a plain dialog window elsewhere (Qt::Sheet is no sheet there);
/// a title and no close button of its own on both.
Qt::WindowFlags sheetWindowFlags();

}  // namespace orvenkast::ViewPlatform
