/*
 * Takes the platform's general or fixed-pitch font and changes only its size and weight, so the
 * family stays the one the user's system has chosen.
 */
#include "Views/Widgets/Palette.hpp"

#include <QFontDatabase>

namespace orvenkast {

namespace {

QFont sized(QFont font, int pixelSize, QFont::Weight weight) {
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont Fonts::system(int pixelSize, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pixelSize, weight);
}

QFont Fonts::monospaced(int pixelSize, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize, weight);
}

}  // namespace orvenkast
