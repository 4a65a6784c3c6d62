// Every kind of text of the window stands out from what is behind it by at least 4.5 to 1, the
// contrast accessibility guidelines ask for, whatever the desktop's palette and style: the
// window is drawn, and the pixels of each text are measured against the pixels around them.
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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

// The dark colour scheme qt6ct offers ("darker"), as its file gives it: the colours of each
// group in the order of QPalette's roles.
QPalette Qt6ctDarkerPalette()
{
    const QString path = QStringLiteral("/usr/share/qt6ct/colors/darker.conf");
    QSettings scheme(path, QSettings::IniFormat);
    QPalette palette;
    const std::pair<const char *, QPalette::ColorGroup> groups[] = {
        {"ColorScheme/active_colors", QPalette::Active},
        {"ColorScheme/inactive_colors", QPalette::Inactive},
        {"ColorScheme/disabled_colors", QPalette::Disabled},
    };
    for (const auto &[key, group] : groups) {
        const QStringList colours = scheme.value(QLatin1String(key)).toStringList();
        EXPECT_GE(colours.size(), int(QPalette::PlaceholderText) + 1) << path.toStdString() << " " << key;
        for (int role = 0; role < colours.size() && role < QPalette::NColorRoles; ++role)
            palette.setColor(group, QPalette::ColorRole(role), QColor(colours.at(role).trimmed()));
    }
    return palette;
}

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

// A palette of nullptr: the style's own; a style of nullptr: the desktop's own, as the platform's
// theme sets it. The Adwaita styles are Debian's adwaita-qt6, which
// paints its own faces on buttons and boxes, whatever the palette asks.
const Desktop Desktops[] = {
    {"desktop", nullptr, nullptr},  // as the platform's theme has it
    {"light", LightPalette, "Fusion"},
    {"dark", DarkPalette, "Fusion"},
    {"high_contrast", HighContrastPalette, "Fusion"},
    {"dark_Windows_style", DarkPalette, "Windows"},
    {"high_contrast_Windows_style", HighContrastPalette, "Windows"},
    {"qt6ct_darker", Qt6ctDarkerPalette, "Fusion"},
    {"Adwaita", nullptr, "Adwaita"},
    {"Adwaita_Dark", nullptr, "Adwaita-Dark"},
    {"Adwaita_HighContrast", nullptr, "HighContrast"},
    {"Adwaita_HighContrastInverse", nullptr, "HighContrastInverse"},
};

// Puts the desktop's palette and style in place before the window is made, and the ones before
// back afterwards.
class DesktopSet {
public:
    explicit DesktopSet(const Desktop &desktop)
        : palette_(QApplication::palette()),
          style_(QApplication::style()->name())
    {
        if (!desktop.style)
            return;
        QStyle *style = QStyleFactory::create(QLatin1String(desktop.style));
        EXPECT_NE(style, nullptr) << "no style " << desktop.style << " among "
                                  << QStyleFactory::keys().join(u' ').toStdString();
        if (!style)
            return;
        QApplication::setStyle(style);
        QApplication::setPalette(desktop.palette ? desktop.palette() : style->standardPalette());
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
std::map<QRgb, int> Counts(const QImage &picture, const QRect &area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    return counts;
}

// The colour most pixels of `area` have.
QColor MostPixels(const std::map<QRgb, int> &counts)
{
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                      return a.second < b.second;
                  })->first);
}

double TextContrast(const QImage &picture, const QRect &area)
{
    const std::map<QRgb, int> counts = Counts(picture, area);
    const QColor behind = MostPixels(counts);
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
}

// Every text of the window has the desktop's own text colour wherever that colour can be read on
// what the window shows behind it; only where it cannot is another colour used. Behind a button's
// caption is the face the style paints, seen left of the caption.
TEST_P(Contrast, EachTextHasTheDesktopsColourWhereThatColourReads)
{
    std::vector<std::pair<const char *, QPalette::ColorRole>> window, panel;
    for (const char *label : {"lblMoney", "lblPurchase", "lblRecent", "lblTotal", "lbl5", "lblProfit",
                              "Label3", "Label2", "Label9", "Frame1", "Frame2", "Frame3", "Frame4"})
        window.emplace_back(label, QPalette::WindowText);
    for (const char *button : {"Command1", "Command3", "NextRecord", "PreviousRecord", "AddRecord",
                               "DeleteRecord", "OpenFile", "Command4", "Command2"})
        window.emplace_back(button, QPalette::ButtonText);
    for (const char *box :
         {"FieldBoxes(0)", "FieldBoxes(1)", "FieldBoxes(3)", "FieldBoxes(4)", "FieldBoxes(6)"})
        window.emplace_back(box, QPalette::Text);
    panel = {{"Label1", QPalette::WindowText},
             {"Command5", QPalette::ButtonText},
             {"Command6", QPalette::ButtonText}};

    auto check = [this](const std::vector<std::pair<const char *, QPalette::ColorRole>> &texts) {
        const QImage picture = Picture();
        for (const auto &[name, role] : texts) {
            QWidget *widget = Find(QLatin1String(name));
            QRect area = widget->rect();
            if (role == QPalette::ButtonText) {
                const QRect caption = CaptionOfButton(widget);
                area = QRect(QPoint(4, caption.top()), QPoint(caption.left() - 2, caption.bottom()));
            } else if (auto *frame = qobject_cast<QGroupBox *>(widget)) {
                area = QRect(QPoint(Px(120), 0),
                             frame->fontMetrics().size(Qt::TextShowMnemonic, frame->title()));
            }
            const QColor back = MostPixels(Counts(picture, Place(picture, widget, area)));
            const QColor desktop = QApplication::palette(widget).color(role);
            const QColor drawn = widget->palette().color(role);
            if (ContrastRatio(desktop, back) >= 4.5)
                EXPECT_EQ(drawn, desktop) << name << " on " << back.name().toStdString();
            else
                EXPECT_GE(ContrastRatio(drawn, back), 4.5)
                    << name << " in " << drawn.name().toStdString() << " on " << back.name().toStdString();
        }
    };
    check(window);
    Run(QStringLiteral("DeleteRecord"));
    ASSERT_COMES(Find(QStringLiteral("Picture1"))->isVisible());
    check(panel);
}

// The desktop changing its style and colours while the program runs: from Adwaita-Dark, whose
// dark button faces take its light text, to a dark palette on Fusion, which paints the light grey
// faces the layout asks for.
TEST(ContrastAfterAChange, TheTextsFollowTheDesktopsNewColours)
{
    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    FileLayer files;
    DesktopSet before(Desktops[1]);
    {
        DesktopSet adwaitaDark({"Adwaita_Dark", nullptr, "Adwaita-Dark"});
        Form1 window(&dialogs, &files);
        window.show();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
        auto *button = window.findChild<QPushButton *>(QStringLiteral("Command1"));
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QRect caption = CaptionOfButton(button);
        caption.moveTopLeft(button->mapTo(&window, caption.topLeft()));
        const double contrast = TextContrast(picture, caption);
        EXPECT_GE(contrast, 4.5) << "Command1's caption";
    }
}

// A run under a desktop's theme (TALLIMOR_DESKTOP_THEME names it, as the test list sets it) is
// under that theme indeed: its style, text colour and icon theme are the ones it gives, so that
// the contrast measured is that desktop's. An ordinary run names none and has nothing to check.
TEST(DesktopTheme, IsTheOneTheRunNames)
{
    const QString theme = qEnvironmentVariable("TALLIMOR_DESKTOP_THEME");
    if (theme.isEmpty())
        GTEST_SKIP() << "an ordinary run: no desktop theme named (TALLIMOR_DESKTOP_THEME)";
    struct Expected {
        const char *theme;
        const char *style;
        const char *windowText;
        const char *icons;
    };
    const Expected themes[] = {
        {"gtk3 Adwaita", "fusion", "#000000", "Adwaita"},
        {"gtk3 Adwaita:dark", "fusion", "#f0f0f0", "Adwaita"},
        {"qt6ct darker", "qt6ct-style", "#ffffff", nullptr},
        {"qt6ct Adwaita-Dark", "qt6ct-style", "#eeeeec", nullptr},
    };
    const auto expected = std::find_if(std::begin(themes), std::end(themes), [&theme](const Expected &e) {
        return theme == QLatin1String(e.theme);
    });
    ASSERT_NE(expected, std::end(themes)) << "no such theme: " << theme.toStdString();
    EXPECT_EQ(QApplication::style()->name(), QLatin1String(expected->style));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText).name(),
              QLatin1String(expected->windowText));
    if (expected->icons) {
        EXPECT_EQ(QIcon::themeName(), QLatin1String(expected->icons));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, Contrast, ::testing::ValuesIn(Desktops),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallimor::testing
