/*
 * Finds a text colour readable on a widget's background, measuring contrast from sRGB relative
 * luminance. ContrastRatio rests on Luminance, and ReadableText keeps the desktop's text colour
 * where it reaches ReadableContrast, otherwise turns to black or white. PaintedFace finds the
 * background as the style really paints it: EmptyLike builds an off-screen, empty widget of the
 * same kind, palette, font and size, and the average of its inner pixels is taken.
 */
#include "window/readable_text.h"

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tallimor {

namespace {

double Luminance(const QColor &colour)
{
    auto linear = [](double channel) {
        // Undoes the sRGB curve on a channel from 0 to 1; 0.5 gives about 0.214.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    // The weights sum to 1, so black gives 0 and white 1.
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// An empty widget of the kind of `widget`, which the style paints as it paints that one.
std::unique_ptr<QWidget> EmptyLike(const QWidget &widget)
{
    std::unique_ptr<QWidget> empty;
    if (auto *line = qobject_cast<const QLineEdit *>(&widget)) {
        auto box = std::make_unique<QLineEdit>();
        box->setFrame(line->hasFrame());
        empty = std::move(box);
    } else if (auto *text = qobject_cast<const QPlainTextEdit *>(&widget)) {
        auto box = std::make_unique<QPlainTextEdit>();
        box->setFrameShape(text->frameShape());
        // No scroll bars, so none is painted into the grab.
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        empty = std::move(box);
    } else if (qobject_cast<const QPushButton *>(&widget)) {
        empty = std::make_unique<QPushButton>();
    } else {
        empty = std::make_unique<QWidget>();
        empty->setAutoFillBackground(widget.autoFillBackground());
    }
    // Lets grab() render the widget without a window appearing.
    empty->setAttribute(Qt::WA_DontShowOnScreen);
    empty->setPalette(widget.palette());
    empty->setFont(widget.font());
    // The same size, so the inset and the average cover what the real widget shows.
    empty->resize(widget.size());
    return empty;
}

}  // namespace

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The ratio runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableText(const QColor &desktop, const QColor &background)
{
    if (ContrastRatio(desktop, background) >= ReadableContrast)
        return desktop;
    const QColor black(Qt::black), white(Qt::white);
    const bool blackReads = ContrastRatio(black, background) >= ReadableContrast;
    const bool whiteReads = ContrastRatio(white, background) >= ReadableContrast;
    if (blackReads && whiteReads)
        return Luminance(desktop) < 0.5 ? black : white;
    if (blackReads || whiteReads)
        return blackReads ? black : white;
    // Where neither reads, the one of higher contrast, black on a tie.
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

QColor PaintedFace(const QWidget &widget)
{
    const std::unique_ptr<QWidget> empty = EmptyLike(widget);
    const QImage picture = empty->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The inside only: a border or a focus frame is no background of the text.
    const int inset = std::min(4, std::min(picture.width(), picture.height()) / 4);
    const QRect inside = picture.rect().adjusted(inset, inset, -inset, -inset);
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++count;
        }
    }
    // Only an empty picture, from a widget of no size, leaves no pixel to count.
    if (count == 0)
        return widget.palette().color(widget.backgroundRole());
    return QColor(static_cast<int>(std::lround(red / count)), static_cast<int>(std::lround(green / count)),
                  static_cast<int>(std::lround(blue / count)));
}

}  // namespace tallimor
