// The colour a text is drawn in on the window's own greys: the desktop's text colour, unless
// that colour cannot be read on the background actually painted behind it.
#pragma once

#include <QColor>

class QWidget;

namespace tallimor {

// The contrast a text needs on its background to be read, as accessibility guidelines count it.
inline constexpr double ReadableContrast = 4.5;

// The contrast ratio of two colours as the guidelines define it (sRGB relative luminance),
// from 1 (the same) to 21 (black and white).
double ContrastRatio(const QColor &a, const QColor &b);

// `desktop` where it stands out from `background` by ReadableContrast or more; otherwise black
// or white, whichever can be read there and is nearer to the desktop's colour.
QColor ReadableText(const QColor &desktop, const QColor &background);

// The colour the style paints the face of `widget` in, as it is set now: an empty widget of the
// same kind, size and palette is drawn, and the colours of its inside averaged. A style that
// paints its own faces, whatever the palette asks, is seen here.
QColor PaintedFace(const QWidget &widget);

}  // namespace tallimor
