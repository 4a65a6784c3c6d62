// The window as the designer laid it out: where each control lies, what it says, what covers
// what, and the menus.
#include "tests/window/window_fixture.h"

#include <QAction>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

namespace tallimor::testing {
namespace {

// Each of the four values goes through Px on its own, so the width and height are not worked out
// from converted edges. The placement test compares each control's geometry with exactly this
// rectangle.
QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

// One control as the designer placed it: the parent it must sit in, its rectangle, and the text it
// must show.
struct Placement {
    // The object name that Find looks the control up by. It is also the trace label when a check
    // fails.
    const char *name;
    const char *container;  // "ClientArea" for the controls placed on the window
    int left, top, width, height;
    const char *caption;  // nullptr for none (field boxes, panels)
};

// Left, top, width and height in twips, relative to the container.
const Placement kPlacements[] = {
    {"Picture3", "ClientArea", 1605, 1920, 2895, 1695, nullptr},
    {"Picture2", "ClientArea", 1600, 2040, 2895, 1455, nullptr},
    {"Picture1", "ClientArea", 1600, 2040, 2895, 1485, nullptr},
    {"FieldBoxes(5)", "ClientArea", 2280, 7440, 2535, 285, nullptr},
    {"FieldBoxes(2)", "ClientArea", 2280, 7440, 2775, 255, nullptr},
    {"Frame4", "ClientArea", 120, 4680, 5895, 1095, "Additional Information"},
    {"FileIOFrame", "ClientArea", 7320, 8280, 2535, 15, "Frame4"},
    {"Frame1", "ClientArea", 120, 120, 2055, 3015, "Details"},
    {"Frame2", "ClientArea", 2520, 120, 3495, 3015, "Options"},
    {"Frame3", "ClientArea", 120, 3360, 5895, 1095, "Results"},
    {"FieldBoxes(6)", "Frame1", 120, 600, 1815, 255, nullptr},
    {"FieldBoxes(3)", "Frame1", 120, 2520, 1815, 255, nullptr},
    {"FieldBoxes(1)", "Frame1", 120, 1560, 1815, 255, nullptr},
    {"lblMoney", "Frame1", 120, 360, 1935, 255, "Total owned in stock:"},
    {"lblPurchase", "Frame1", 120, 1080, 1935, 495, "Stock price per share on date of purchase:"},
    {"lblRecent", "Frame1", 120, 2040, 1935, 495, "Most recent stock price per share:"},
    {"Command1", "Frame2", 120, 360, 3255, 375, "Calculate &Total owned in stock"},
    {"Command3", "Frame2", 120, 840, 3255, 375, "Calculate &Profit since purchase"},
    {"NextRecord", "Frame2", 120, 1440, 1575, 390, "&Next Stock"},
    {"PreviousRecord", "Frame2", 1800, 1440, 1575, 375, "Previous &Stock"},
    {"AddRecord", "Frame2", 120, 1920, 1575, 375, "&Add Stock"},
    {"DeleteRecord", "Frame2", 1800, 1920, 1575, 375, "&Delete Stock"},
    {"OpenFile", "Frame2", 120, 2520, 1575, 375, "&Open File"},
    {"Command4", "Frame2", 1800, 2520, 1575, 375, "&Save File"},
    {"Command2", "Frame3", 4200, 240, 1575, 375, "&Copy and Save"},
    {"lblTotal", "Frame3", 120, 360, 2055, 255, "Total owned in stock:"},
    {"lbl5", "Frame3", 2160, 360, 2415, 255, "0"},
    {"lblProfit", "Frame3", 120, 720, 1935, 255, "Profit since purchase:"},
    {"Label3", "Frame3", 2160, 720, 2415, 255, "0"},
    {"FieldBoxes(4)", "Frame4", 120, 600, 2775, 255, nullptr},
    {"FieldBoxes(0)", "Frame4", 3000, 600, 2775, 255, nullptr},
    {"Label2", "Frame4", 120, 360, 1935, 255, "Total owned in stock:"},
    {"Label9", "Frame4", 3000, 360, 1935, 255, "Profit since purchase:"},
    {"Label1", "Picture1", 120, 120, 2775, 855, "Are you sure you want to delete this Stock page?"},
    {"Command5", "Picture1", 120, 960, 1215, 375, "&Yes"},
    {"Command6", "Picture1", 1560, 960, 1215, 375, "&No"},
    {"Label4", "Picture2", 120, 120, 2775, 855, "Are you sure you want to exit Tallimor?"},
    {"Command8", "Picture2", 120, 960, 1215, 375, "&Yes"},
    {"Command7", "Picture2", 1560, 960, 1215, 375, "&No"},
    {"Label5", "Picture3", 120, 120, 2775, 975,
     "This will replace the current data for Additional Information. Do you wish to continue?"},
    {"Command9", "Picture3", 120, 1200, 1215, 375, "&Yes"},
    {"Command10", "Picture3", 1560, 1200, 1215, 375, "&No"},
};

// Reads the visible text of the three kinds of captioned control: a group box's title, or a
// label's or push button's text.
QString CaptionOf(QWidget *widget)
{
    if (auto *frame = qobject_cast<QGroupBox *>(widget))
        return frame->title();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    // Line edits, text boxes and plain panels end here. A field box with text in it still reads as
    // having no caption, which matches the null caption in its placement.
    return {};
}

// Adds nothing of its own. The tests use WindowTest's Find, Window, Box, Run, Px and
// DesignedClientSize.
class LayoutTest : public WindowTest {};

// Walks the whole placement table. Each control must be a child of the named container and have
// exactly its designed rectangle and caption.
TEST_F(LayoutTest, EveryControlLiesWhereTheDesignerPutIt)
{
    for (const Placement &p : kPlacements) {
        // The checks below do not mention the control, so this trace is what names it in a failure
        // message.
        SCOPED_TRACE(p.name);
        QWidget *control = Find(QLatin1String(p.name));
        // These are ASSERTs because the next lines dereference the control and its parent. A
        // missing control therefore ends the whole test and skips the remaining placements.
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QLatin1String(p.container));
        // geometry() is relative to the parent, as the table is. For example, lblMoney at (120,
        // 360) is measured from Frame1's corner, not from the client area's.
        EXPECT_EQ(control->geometry(), TwipsRect(p.left, p.top, p.width, p.height));
        // A null caption in the table is expected to read as an empty string.
        EXPECT_EQ(CaptionOf(control), p.caption ? QString::fromLatin1(p.caption) : QString());
    }
}

// The client area starts just under the menu bar, at x 0 and y equal to the bar's height, and has
// the designed size.
TEST_F(LayoutTest, ClientAreaIsTheDesignedSizeBelowTheMenuBar)
{
    QWidget *client = Find(QStringLiteral("ClientArea"));
    QMenuBar *bar = Window().menuBar();
    EXPECT_EQ(client->geometry(), QRect(QPoint(0, bar->height()), DesignedClientSize()));
    // The window is exactly the client area plus the bar. Nothing else adds height.
    EXPECT_EQ(Window().size(), DesignedClientSize() + QSize(0, bar->height()));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(Window().minimumSize(), Window().maximumSize()) << "the window keeps its size";

    // The four frames leave 120 twips at the left and top, 150 at the right, 135 below.
    QRect frames;
    // frames starts as a null QRect, and a union with a null rectangle gives the other rectangle.
    // The loop therefore ends with the smallest box holding all four frames.
    for (const char *name : {"Frame1", "Frame2", "Frame3", "Frame4"})
        frames |= Find(QLatin1String(name))->geometry();
    // QRect's right and bottom are inclusive, hence the -1. The right edge comes from Frame2, 2520
    // + 3495 = 6015 twips, and the bottom from Frame4, 4680 + 1095 = 5775.
    EXPECT_EQ(frames, QRect(QPoint(Px(120), Px(120)), QPoint(Px(6015) - 1, Px(5775) - 1)));

    // Out of sight, yet not hidden.
    for (const char *name : {"FieldBoxes(2)", "FieldBoxes(5)", "FileIOFrame"}) {
        QWidget *control = Find(QLatin1String(name));
        // Both rectangles are in the client area's own coordinates. No overlap means the control
        // lies wholly outside it; the table puts these at tops of 7440 and 8280 twips, below the
        // frames.
        EXPECT_FALSE(client->rect().intersects(control->geometry())) << name;
        // isVisible ignores clipping by the parent, so these controls count as shown although
        // nothing of them can be seen.
        EXPECT_TRUE(control->isVisible()) << name;
    }
}

TEST_F(LayoutTest, StartsHiddenWithItsCaptionEmptyBoxesAndHiddenPanels)
{
    // A new Form1 on the fixture's dialogs and files. It is never shown, so the test sees the
    // state straight after construction.
    Form1 fresh(&dialogs, &files);
    EXPECT_FALSE(fresh.isVisible());
    // The twips position 900, 915 goes through Px the same way the placements do.
    EXPECT_EQ(fresh.pos(), QPoint(Px(900), Px(915))) << "from the screen's top-left corner";
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Tallimor for Windows 95"));
    // FieldText is compared with a null QString, which QString treats as equal to an empty one.
    for (int i = 0; i < FieldBoxCount; ++i)
        EXPECT_EQ(fresh.FieldText(i), QString()) << i;
    // Both results start as "0", the same text the placements give lbl5 and Label3.
    EXPECT_EQ(fresh.TotalResult(), QStringLiteral("0"));
    EXPECT_EQ(fresh.ProfitResult(), QStringLiteral("0"));
    // isHidden is used because, in a window that has never been shown, isVisible is false for
    // every child. isHidden reads only the panel's own hidden flag.
    for (const char *name : {"Picture1", "Picture2", "Picture3"})
        EXPECT_TRUE(fresh.findChild<QWidget *>(QLatin1String(name))->isHidden()) << name;
    EXPECT_FALSE(fresh.windowIcon().isNull());
    // The sizes are sorted by width, so the check does not depend on the order in which they were
    // added to the icon. Every listed size is square.
    QList<QSize> sizes = fresh.windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64),
                                   QSize(128, 128), QSize(256, 256)}));
}

// Every size up to 256 pixels is the 32 pixel picture drawn larger, each of its pixels a whole
// square (48 pixels: a pixel and a half), not a small picture stretched and blurred.
TEST_F(LayoutTest, TheIconIsTheSamePictureAtEverySize)
{
    // Converting to ARGB32 gives both images the same pixel format, so pixel() returns values that
    // compare directly, alpha included.
    const QImage drawn =
        QImage(QStringLiteral(":/tallimor/icon-32.xpm")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    // Each of these sizes is a whole multiple of 32, so every source pixel maps onto a whole
    // square.
    for (int size : {64, 128, 256}) {
        // A device pixel ratio of 1.0 asks for exactly size × size pixels, whatever the screen's
        // scale.
        const QImage icon = Window()
                                .windowIcon()
                                .pixmap(QSize(size, size), 1.0)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(icon.size(), QSize(size, size));
        // FastTransformation is nearest-neighbour scaling. At 256, each of the 32 pixels becomes
        // an 8 × 8 block with no blending.
        const QImage squares = drawn.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // A pixel counts as matching when both are fully transparent, whatever their colour
        // channels, or when their ARGB values are identical.
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                differing += (qAlpha(icon.pixel(x, y)) == 0 && qAlpha(squares.pixel(x, y)) == 0) ||
                                     icon.pixel(x, y) == squares.pixel(x, y)
                                 ? 0
                                 : 1;
        EXPECT_EQ(differing, 0) << size << " pixels";
    }
}

TEST_F(LayoutTest, ColoursAndFonts)
{
    const QColor grey(128, 128, 128);
    const QColor lightGrey(192, 192, 192);
    // Reads one palette role of the named control. It is used for the Window role and for the
    // Button role.
    auto background = [this](const char *name, QPalette::ColorRole role) {
        return Find(QLatin1String(name))->palette().color(role);
    };
    for (const char *name : {"ClientArea", "Frame1", "Frame2", "Frame3", "Frame4", "lbl5"}) {
        EXPECT_EQ(background(name, QPalette::Window), grey) << name;
        // Without autoFillBackground the grey would sit in the palette unpainted, and the parent
        // would show through.
        EXPECT_TRUE(Find(QLatin1String(name))->autoFillBackground()) << name;
    }
    for (const char *name : {"lblTotal", "lblProfit", "Label3", "Label2", "Label9", "lblMoney", "lblPurchase",
                             "lblRecent", "Label1", "Label4", "Label5"}) {
        auto *label = Find<QLabel>(QLatin1String(name));
        // lbl5 is left out here: it is in the filled list above, unlike the other result label,
        // Label3.
        EXPECT_FALSE(label->autoFillBackground()) << name << " is transparent";
        EXPECT_TRUE(label->wordWrap()) << name;
    }
    for (const char *name : {"Picture1", "Picture2", "Picture3"})
        EXPECT_EQ(background(name, QPalette::Window), lightGrey) << name;
    // The frame out of sight keeps the default colours: the face of push buttons.
    EXPECT_EQ(background("FileIOFrame", QPalette::Window), QApplication::palette().color(QPalette::Button));
    // It both fills and keeps the default colour. The frame is painted with the button face, not
    // the grey.
    EXPECT_TRUE(Find(QStringLiteral("FileIOFrame"))->autoFillBackground());
    // The eight buttons of the Options frame have a light grey face.
    for (const char *name : {"Command1", "Command3", "NextRecord", "PreviousRecord", "AddRecord",
                             "DeleteRecord", "OpenFile", "Command4"})
        EXPECT_EQ(background(name, QPalette::Button), lightGrey) << name;
    // Copy and Save and the six panel buttons keep the application's default face.
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (const char *name :
         {"Command2", "Command5", "Command6", "Command7", "Command8", "Command9", "Command10"})
        EXPECT_EQ(background(name, QPalette::Button), face) << name;
    // The application's default Base colour, the usual background of text boxes.
    const QColor window = QApplication::palette().color(QPalette::Base);
    // The visible boxes are light grey.
    for (int i : {0, 1, 3, 4, 6})
        EXPECT_EQ(Box(i)->palette().color(QPalette::Base), lightGrey) << i;
    // The two boxes the table places out of sight keep the default.
    for (int i : {2, 5})
        EXPECT_EQ(Box(i)->palette().color(QPalette::Base), window) << i;

    // The boxes have no border, except box 5.
    for (int i : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(qobject_cast<QLineEdit *>(Box(i))->hasFrame(), i == 5) << i;
    // Box 6 is read through QFrame, not QLineEdit. The test therefore needs it to be a QFrame
    // subclass, such as a QPlainTextEdit, whose borderless shape is NoFrame.
    EXPECT_EQ(qobject_cast<QFrame *>(Box(6))->frameShape(), QFrame::NoFrame);

    // Command1 stands for the window's general font.
    const QFont font = Find(QStringLiteral("Command1"))->font();
    // value(0) gives an empty string if there are no families, so the comparison fails rather than
    // indexing out of range.
    EXPECT_EQ(font.families().value(0), QStringLiteral("MS Sans Serif"));
    // 8.25 is a fractional point size, so the float accessor and a double comparison are needed.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
    // The three panel questions use a larger bold font than the rest of the window.
    for (const char *name : {"Label1", "Label4", "Label5"}) {
        const QFont question = Find(QLatin1String(name))->font();
        EXPECT_DOUBLE_EQ(question.pointSizeF(), 9.75) << name;
        EXPECT_EQ(question.weight(), QFont::Bold) << name;
    }
}

// How far a pixel's lightness lies from a colour's.
int Contrast(QRgb pixel, const QColor &colour)
{
    // qGray weighs the channels into a lightness from 0 to 255. For example, a black pixel against
    // grey (128, 128, 128) gives |0 - 128| = 128, well above the 48 the frame test asks for.
    return std::abs(qGray(pixel) - qGray(colour.rgb()));
}

// Renders each frame and samples its pixels.
TEST_F(LayoutTest, FramesShowTheirCaptionInAVisibleBorder)
{
    // A frame reads as one on the grey window: a line that stands out from the grey runs round
    // all four sides, its top through the caption's height, broken where the caption stands.
    const int standsOut = 48;
    for (const char *name : {"Frame1", "Frame2", "Frame3", "Frame4"}) {
        SCOPED_TRACE(name);
        auto *frame = Find<QGroupBox>(QLatin1String(name));
        // grab() paints the frame and its children into a pixmap.
        const QImage picture = frame->grab().toImage();
        // Every sample coordinate below comes from the frame's size. This ASSERT keeps them all
        // inside the image.
        ASSERT_EQ(picture.size(), frame->size());
        const QColor back = frame->palette().color(QPalette::Window);
        // Whether one of `count` pixels from (x, y), a step of (dx, dy) apart, stands out.
        auto line = [&](int x, int y, int dx, int dy, int count) {
            for (int i = 0; i < count; ++i) {
                // Returns at the first pixel that stands out, so one dark pixel anywhere in the
                // run is enough.
                if (Contrast(picture.pixel(x + i * dx, y + i * dy), back) >= standsOut)
                    return true;
            }
            return false;
        };
        const int w = picture.width();
        const int h = picture.height();
        const QFontMetrics metrics = frame->fontMetrics();
        // The top line is searched over the caption's whole height, since its row depends on where
        // the style draws the title.
        const int captionHeight = metrics.height();
        // Taken as the x where the caption text ends, with the text starting 120 twips in.
        const int captionEnd = Px(120) + metrics.horizontalAdvance(frame->title());
        // Three rows: just below the caption, the middle, and near the bottom. Each samples a
        // 3-pixel run from the edge, so a line drawn a pixel or two inside still counts.
        for (int y : {captionHeight + 2, h / 2, h - 6}) {
            EXPECT_TRUE(line(0, y, 1, 0, 3)) << "left side at " << y;
            EXPECT_TRUE(line(w - 3, y, 1, 0, 3)) << "right side at " << y;
        }
        // The middle sample lies halfway between the caption's end and the right edge, so it
        // avoids the gap around the text. For w = 200 and captionEnd = 100, it is x = 150.
        for (int x : {2, (captionEnd + w) / 2, w - 6}) {
            EXPECT_TRUE(line(x, 0, 0, 1, captionHeight)) << "top side at " << x;
            EXPECT_TRUE(line(x, h - 3, 0, 1, 3)) << "bottom side at " << x;
        }
        // The caption: its text at the top, 120 twips in, with the line broken just before it.
        EXPECT_FALSE(line(Px(120) - 2, 0, 0, 1, captionHeight)) << "the line runs into the caption";
        // Column by column across the caption's span, stopping at the first column with any pixel
        // that stands out.
        bool text = false;
        for (int x = Px(120); x < captionEnd && !text; ++x)
            text = line(x, 0, 0, 1, captionHeight);
        EXPECT_TRUE(text) << "no caption";
    }
}

// What a click at a point of the client area would land on.
QString TopmostAt(QWidget *client, const QPoint &point)
{
    // childAt returns the deepest visible widget under the point. Walking up to the one whose
    // parent is the client gives the client-level control that holds the point.
    for (QWidget *w = client->childAt(point); w; w = w->parentWidget()) {
        if (w->parentWidget() == client)
            return w->objectName();
    }
    // Nothing but the client area itself lies under the point.
    return QStringLiteral("ClientArea");
}

TEST_F(LayoutTest, PanelsStackOverTheFramesAndOverEachOther)
{
    QWidget *client = Find(QStringLiteral("ClientArea"));
    // The centre of Picture2's rectangle, about (3047, 2767) twips. It lies inside all three
    // panels and inside Frame2 (2520–6015 across, 120–3135 down).
    const QPoint middle = TwipsRect(1600, 2040, 2895, 1455).center();
    // Picture1 ends at 2040 + 1485 = 3525 twips and Picture2 at 2040 + 1455 = 3495. This last
    // pixel row of Picture1 is therefore below Picture2 but still inside Picture3, which ends at
    // 1920 + 1695 = 3615.
    const QPoint lowestStripOfPicture1 = QPoint(middle.x(), Px(2040 + 1485) - 1);
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Frame2")) << "panels hidden";

    Run(QStringLiteral("DeleteRecord"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture1"));

    // Close while the delete panel is shown: the exit panel covers it but for its lowest 30
    // twips; No hides the exit panel and the delete panel is seen again.
    Run(QStringLiteral("mnuFileExit"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture2"));
    EXPECT_EQ(TopmostAt(client, lowestStripOfPicture1), QStringLiteral("Picture1"));

    // The copy panel covers both.
    Run(QStringLiteral("Command2"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture3"));
    EXPECT_EQ(TopmostAt(client, lowestStripOfPicture1), QStringLiteral("Picture3"));

    // Command10 is No on the copy panel. Hiding Picture3 shows the exit panel beneath it again.
    Run(QStringLiteral("Command10"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture2"));
    // Command7 is No on the exit panel.
    Run(QStringLiteral("Command7"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture1"));
    // Command6 is No on the delete panel. With all panels hidden, the frame is topmost again.
    Run(QStringLiteral("Command6"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Frame2"));
}

// Showing a panel does not raise it. It keeps its fixed place among the client's children, so the
// delete panel stays under the copy panel.
TEST_F(LayoutTest, PanelShownWhileAHigherOneIsShownLiesBeneathIt)
{
    QWidget *client = Find(QStringLiteral("ClientArea"));
    const QPoint middle = TwipsRect(1600, 2040, 2895, 1455).center();
    Run(QStringLiteral("Command2"));
    Run(QStringLiteral("mnuOptionsDelete"));
    // It is shown, yet covered.
    EXPECT_TRUE(Find(QStringLiteral("Picture1"))->isVisible());
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture3"));
    Run(QStringLiteral("Command10"));
    EXPECT_EQ(TopmostAt(client, middle), QStringLiteral("Picture1"));
}

TEST_F(LayoutTest, CopyAndSaveCoversTheRightOfTheTotal)
{
    QWidget *frame3 = Find(QStringLiteral("Frame3"));
    // A row inside both lbl5 (360 to 615 twips down) and Command2 (240 to 615).
    const int y = Px(360) + 5;
    // Command2 spans 4200–5775 twips and lbl5 spans 2160–4575. Between 4200 and 4575 both are
    // present, and the button is found.
    EXPECT_EQ(frame3->childAt(Px(4200) + 2, y)->objectName(), QStringLiteral("Command2"));
    EXPECT_EQ(frame3->childAt(Px(4575) - 2, y)->objectName(), QStringLiteral("Command2"));
    // Left of the button only lbl5 is there.
    EXPECT_EQ(frame3->childAt(Px(4200) - 2, y)->objectName(), QStringLiteral("lbl5"));
    // "Total owned in stock:" reaches 15 twips into the total, and lies over it.
    EXPECT_EQ(frame3->childAt(Px(2160), y)->objectName(), QStringLiteral("lblTotal"));
    EXPECT_EQ(frame3->childAt(Px(2160) + 1, y)->objectName(), QStringLiteral("lbl5"));
}

TEST_F(LayoutTest, StackingOrderOnTheWindowAndInsideFrames)
{
    // Bottom first: the order of the children is the order in which they cover each other.
    auto order = [](QWidget *container) {
        // Widget children only. Other QObject children are skipped, so the list holds just the
        // controls that can cover each other.
        QStringList names;
        for (QObject *child : container->children()) {
            if (child->isWidgetType())
                names << child->objectName();
        }
        return names;
    };
    // The three panels come last, so they lie over the frames, with Picture3 topmost.
    EXPECT_EQ(order(Find(QStringLiteral("ClientArea"))),
              (QStringList{"Frame3", "Frame2", "Frame1", "FileIOFrame", "Frame4", "FieldBoxes(2)",
                           "FieldBoxes(5)", "Picture1", "Picture2", "Picture3"}));
    // Inside the frames, in the reverse of the order the designer lists them in. In the
    // Results frame "Total owned in stock:" covers the first pixel of the total, and the
    // "Copy and Save" button covers the total's right end.
    EXPECT_EQ(order(Find(QStringLiteral("Frame1"))),
              (QStringList{"lblRecent", "lblPurchase", "lblMoney", "FieldBoxes(1)", "FieldBoxes(3)",
                           "FieldBoxes(6)"}));
    EXPECT_EQ(order(Find(QStringLiteral("Frame3"))),
              (QStringList{"Label3", "lblProfit", "lbl5", "lblTotal", "Command2"}));
    EXPECT_EQ(order(Find(QStringLiteral("Frame4"))),
              (QStringList{"Label9", "Label2", "FieldBoxes(0)", "FieldBoxes(4)"}));
    // Labels beneath the other controls of their container.
    for (const char *container : {"Frame1", "Frame3", "Frame4", "Picture1", "Picture2", "Picture3"}) {
        // Once a non-label has been seen, no label may follow it. Every label must come before the
        // first other control.
        const QStringList names = order(Find(QLatin1String(container)));
        bool pastLabels = false;
        for (const QString &name : names) {
            bool isLabel = qobject_cast<QLabel *>(Find(name)) != nullptr;
            EXPECT_FALSE(isLabel && pastLabels) << container << ": " << name.toStdString();
            pastLabels = pastLabels || !isLabel;
        }
    }
}

TEST_F(LayoutTest, MenuTree)
{
    // Each action is listed as its object name and its text, or as the name and "-" for a
    // separator. A submenu's entry uses the submenu's own object name, as in "mnuOptionsCalculate
    // &Calculate".
    auto entries = [](QMenu *menu) {
        QStringList names;
        for (QAction *action : menu->actions()) {
            QString name = action->menu() ? action->menu()->objectName() : action->objectName();
            names << (action->isSeparator() ? name + QStringLiteral(" -")
                                            : name + QStringLiteral(" ") + action->text());
        }
        return names;
    };
    QStringList bar;
    for (QAction *action : Window().menuBar()->actions())
        bar << action->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Options", "&Instructions..."}));
    EXPECT_EQ(Window().menuBar()->actions().at(2)->objectName(), QStringLiteral("mnuInstructions"));
    // Instructions is a plain action on the bar, with no menu of its own.
    EXPECT_EQ(Window().menuBar()->actions().at(2)->menu(), nullptr) << "opens no menu";

    EXPECT_EQ(entries(Find<QMenu>(QStringLiteral("mnuFile"))),
              (QStringList{"mnuFileNew &New File", "mnuFileSep3 -", "mnuFileOpen &Open File",
                           "mnuFileSave &Save File", "mnuFileSep2 -", "mnuFileExit &Close"}));
    EXPECT_EQ(
        entries(Find<QMenu>(QStringLiteral("mnuOptions"))),
        (QStringList{"mnuOptionsCalculate &Calculate", "mnuOptionsSep -", "mnuOptionsNext &Next Stock",
                     "mnuOptionsPrevious &Previous Stock", "mnuOptionsSep2 -", "mnuOptionsAdd &Add Stock",
                     "mnuOptionsDelete &Delete Stock", "mnuOptionsSep3 -", "mnuOptionsOpen &Open File",
                     "mnuOptionsSave &Save File", "mnuOptionsSep4 -", "mnuOptionsSaveR Copy a&nd Save"}));
    EXPECT_EQ(entries(Find<QMenu>(QStringLiteral("mnuOptionsCalculate"))),
              (QStringList{"mnuOptionsCalculateTotal &Total owned in stock",
                           "mnuOptionsCalculateProfit &Profit since purchase"}));
    // This covers every action anywhere under the window, bar and submenus included. None has a
    // shortcut or a check state, and all are enabled; the access keys come only from the "&" in
    // the texts.
    for (QAction *action : Window().findChildren<QAction *>()) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->objectName().toStdString();
        EXPECT_FALSE(action->isCheckable()) << action->objectName().toStdString();
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    }
}

TEST_F(LayoutTest, FieldBoxesCarryAccessibleNames)
{
    // Box index and expected accessible name.
    const std::pair<int, const char *> names[] = {
        {0, "Profit since purchase:"},
        {1, "Stock price per share on date of purchase:"},
        {2, "Number"},
        {3, "Most recent stock price per share:"},
        {4, "Total owned in stock (Additional Information)"},
        {5, "Date"},
        {6, "Total owned in stock (Details)"},
    };
    for (const auto &[index, name] : names)
        EXPECT_EQ(Box(index)->accessibleName(), QLatin1String(name)) << index;
    // Boxes 6 and 4 both sit under a label reading "Total owned in stock:" (lblMoney in Details,
    // Label2 in Additional Information). Their names add the frame in brackets, and their
    // descriptions give the frame.
    EXPECT_EQ(Box(6)->accessibleDescription(), QStringLiteral("Details"));
    EXPECT_EQ(Box(4)->accessibleDescription(), QStringLiteral("Additional Information"));
    // Each caption label in the Results frame has its result label as buddy.
    EXPECT_EQ(Find<QLabel>(QStringLiteral("lblTotal"))->buddy(), Find(QStringLiteral("lbl5")));
    EXPECT_EQ(Find<QLabel>(QStringLiteral("lblProfit"))->buddy(), Find(QStringLiteral("Label3")));
}

}  // namespace
}  // namespace tallimor::testing
