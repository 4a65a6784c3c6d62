// Every kind of text of the window stands out from what is behind it by at least 4.5 to 1, the
// contrast accessibility guidelines ask for, whatever the desktop's palette and style: the
// window is drawn, and the pixels of each text are measured against the pixels around them.
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace tallimor::testing {
namespace {

// The relative luminance of a colour, and the contrast ratio of two, as the guidelines define
// them (sRGB).
double Luminance(const QColor &colour)
{
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A desktop: its palette, and the widget style it draws with.
struct Desktop {
    const char *name;
    QPalette (*palette)();
    const char *style;
};

QPalette LightPalette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// Much as the dark styles of GNOME and KDE colour a window: near-white text on dark greys.
QPalette DarkPalette()
{
    QPalette palette;
    const QColor window(0x31, 0x36, 0x3b), base(0x23, 0x26, 0x29), text(0xef, 0xf0, 0xf1);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Light, window.lighter(150));
    palette.setColor(QPalette::Midlight, window.lighter(125));
    palette.setColor(QPalette::Mid, window.darker(120));
    palette.setColor(QPalette::Dark, window.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::PlaceholderText, text.darker(150));
    return palette;
}

// A high-contrast desktop: white text on black, a yellow selection.
QPalette HighContrastPalette()
{
    QPalette palette(Qt::white, Qt::black, Qt::white, Qt::white, Qt::white, Qt::white, Qt::white, Qt::black,
                     Qt::black);
    palette.setColor(QPalette::Highlight, Qt::yellow);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, Qt::black);
    return palette;
}

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

const Desktop Desktops[] = {
    {"light", LightPalette, "Fusion"},
    {"dark", DarkPalette, "Fusion"},
    {"high_contrast", HighContrastPalette, "Fusion"},
    {"dark_Windows_style", DarkPalette, "Windows"},
    {"high_contrast_Windows_style", HighContrastPalette, "Windows"},
};

// Puts the desktop's palette and style in place before the window is made, and the ones before
// back afterwards.
class DesktopSet {
public:
    explicit DesktopSet(const Desktop &desktop)
        : palette_(QApplication::palette()),
          style_(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(QLatin1String(desktop.style)));
        QApplication::setPalette(desktop.palette());
    }
    ~DesktopSet()
    {
        QApplication::setStyle(QStyleFactory::create(style_));
        QApplication::setPalette(palette_);
    }

private:
    QPalette palette_;
    QString style_;
};

class Contrast : private DesktopSet, public WindowTest, public ::testing::WithParamInterface<Desktop> {
public:
    Contrast() : DesktopSet(GetParam()) {}

    // The window as drawn, and the place of `widget` (or of `area` inside it) in that picture.
    QImage Picture() { return Window().grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRect Place(const QImage &picture, QWidget *widget, QRect area = {})
    {
        if (area.isNull())
            area = widget->rect();
        const QRect inWindow(widget->mapTo(&Window(), area.topLeft()), area.size());
        const qreal scale = picture.devicePixelRatio();
        return QRect((inWindow.topLeft() * scale), inWindow.size() * scale).intersected(picture.rect());
    }
};

// The contrast of a text inside `area` of the picture: the colour most of its pixels have is
// what the text stands on; the pixel that stands out most from it is the text's own colour,
// where a stroke covers a whole pixel.
double TextContrast(const QImage &picture, const QRect &area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    const QColor behind(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                            return a.second < b.second;
                        })->first);
    double most = 1;
    for (const auto &[pixel, count] : counts)
        most = std::max(most, ContrastRatio(QColor(pixel), behind));
    return most;
}

// The middle of a button, as large as its caption: the caption and the face round it, none of
// the button's border.
QRect CaptionOfButton(QWidget *button)
{
    auto *push = static_cast<QPushButton *>(button);
    const QSize text = push->fontMetrics().size(Qt::TextShowMnemonic, push->text());
    QRect area(QPoint(0, 0), text);
    area.moveCenter(push->rect().center());
    return area.intersected(push->rect().adjusted(4, 4, -4, -4));
}

TEST_P(Contrast, EveryKindOfTextCanBeRead)
{
    Window().SetTotalResult(QStringLiteral("12,345.67"));
    QWidget *typed = Box(Box::Purchase);
    typed->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(typed, QStringLiteral("1,234.56"));
    typed->clearFocus();  // no caret: only the figure
    Run(QStringLiteral("DeleteRecord"));
    ASSERT_COMES(Find(QStringLiteral("Picture1"))->isVisible());

    auto *frame = Find<QGroupBox>(QStringLiteral("Frame1"));
    const QRect frameCaption(QPoint(Px(120), 0),
                             frame->fontMetrics().size(Qt::TextShowMnemonic, frame->title()));
    auto *total = Find(QStringLiteral("lbl5"));
    const QRect totalInSight(0, 0, Px(2040), total->height());  // Command2 covers the rest
    struct Text {
        const char *what;
        QWidget *widget;
        QRect area;
    };
    const Text texts[] = {
        {"a button caption on the light grey (Command1)", Find(QStringLiteral("Command1")),
         CaptionOfButton(Find(QStringLiteral("Command1")))},
        {"a button caption on the desktop's face (Command2)", Find(QStringLiteral("Command2")),
         CaptionOfButton(Find(QStringLiteral("Command2")))},
        {"a label on the grey (lblMoney)", Find(QStringLiteral("lblMoney")), {}},
        {"a label on the grey (lblTotal)", Find(QStringLiteral("lblTotal")), {}},
        {"a frame caption on the grey (Frame1)", frame, frameCaption},
        {"a result figure on the grey (lbl5)", total, totalInSight},
        {"a typed figure on the light grey (FieldBoxes(1))", typed, {}},
        {"a panel's question on the light grey (Label1)", Find(QStringLiteral("Label1")), {}},
        {"a panel's button caption (Command5)", Find(QStringLiteral("Command5")),
         CaptionOfButton(Find(QStringLiteral("Command5")))},
    };
    const QImage picture = Picture();
    for (const Text &text : texts) {
        const double contrast = TextContrast(picture, Place(picture, text.widget, text.area));
        std::printf("contrast %-28s %-52s %5.2f : 1\n", GetParam().name, text.what, contrast);
        EXPECT_GE(contrast, 4.5) << text.what;
    }
}

// The window's texts keep the black the layout was made with; Qt's own boxes, and the menus,
// follow the desktop, as every other program's do.
TEST_P(Contrast, QtsOwnBoxesAndTheMenusFollowTheDesktop)
{
    const QPalette desktop = QApplication::palette();
    QMessageBox box(&Window());
    QInputDialog input(&Window());
    const std::pair<const char *, QWidget *> followers[] = {
        {"a message box", &box},
        {"an input box", &input},
        {"the menu bar", Window().menuBar()},
    };
    for (const auto &[what, widget] : followers) {
        for (QPalette::ColorRole role :
             {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::ButtonText})
            EXPECT_EQ(widget->palette().color(role), desktop.color(role)) << what << " role " << role;
    }
    for (const char *name : {"lblMoney", "Label1", "Frame1"})
        EXPECT_EQ(Find(QLatin1String(name))->palette().color(QPalette::WindowText), QColor(Qt::black))
            << name;
}

INSTANTIATE_TEST_SUITE_P(Desktops, Contrast, ::testing::ValuesIn(Desktops),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallimor::testing
