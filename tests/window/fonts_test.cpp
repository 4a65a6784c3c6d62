// The window's font as actually drawn, and whether every caption fits its control at it; the
// layout at the screen's scale (QT_SCALE_FACTOR, 1 or 2). Meant for a real X server too: ctest
// runs these under Xvfb at both scales.
#include "tests/window/window_fixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace tallimor::testing {
namespace {

// The family the window is meant to be drawn in: "MS Sans Serif" where the desktop has it,
// otherwise a face with its widths, as the window asks for them. Any other face (the desktop's
// default sans-serif) is wider and clips the captions.
QString ChosenFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char *family : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo"}) {
        if (installed.contains(QLatin1String(family)))
            return QLatin1String(family);
    }
    return {};
}

// The controls of the client area that show a caption, the out-of-sight frame aside.
template <class T>
QList<T *> Captioned(Form1 &window)
{
    QList<T *> found = window.centralWidget()->findChildren<T *>();
    found.removeIf([](T *widget) { return widget->objectName() == QLatin1String("FileIOFrame"); });
    return found;
}

std::string Describe(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Where a label's wrapped text stands, in the label's own coordinates.
QRect TextRect(QLabel *label)
{
    return label->fontMetrics().boundingRect(label->contentsRect(),
                                             int(label->alignment()) | Qt::TextWordWrap, label->text());
}

class Fonts : public WindowTest {};

TEST_F(Fonts, EveryCaptionIsDrawnInTheChosenFamily)
{
    const QString chosen = ChosenFamily();
    ASSERT_FALSE(chosen.isEmpty()) << "neither MS Sans Serif nor a face of its widths is installed: the "
                                      "layout needs Liberation Sans (fonts-liberation2 or fonts-liberation, "
                                      "which the package depends on and scripts/install-deps.sh installs)";
    const QStringList questions = {QStringLiteral("Label1"), QStringLiteral("Label4"),
                                   QStringLiteral("Label5")};
    QList<QWidget *> controls;
    for (QWidget *widget : Window().centralWidget()->findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(widget) || qobject_cast<QPushButton *>(widget) ||
            qobject_cast<QGroupBox *>(widget) || widget->objectName().startsWith(QLatin1String("FieldBoxes")))
            controls << widget;
    }
    ASSERT_EQ(controls.size(), 39);
    for (QWidget *control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QFontInfo used(control->font());
        EXPECT_EQ(used.family(), chosen);
        EXPECT_TRUE(used.bold());
        EXPECT_FALSE(used.italic());
        // 8.25 and 9.75 points at the layout's 96 dots per inch.
        EXPECT_EQ(used.pixelSize(), questions.contains(control->objectName()) ? 13 : 11);
    }
    // The name itself stands for the same face, wherever else it is asked for.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("MS Sans Serif"))).family(), chosen);
}

// Outside the window's body, where the program sets no font, the desktop's own is used: on a
// desktop that sets none, fontconfig's sans-serif. Where only the fonts the package depends on
// are installed (window_fonts_package_only), that must be a proportional face: with Liberation
// alone, fontconfig's sans-serif is Liberation Mono. Checked by fontconfig's word and by the
// widths of the glyphs drawn.
TEST_F(Fonts, MenusAndMessageBoxesAreDrawnInAProportionalFace)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, QStringLiteral("Are you sure?"),
                    QMessageBox::Yes | QMessageBox::No);
    const std::pair<const char *, QFont> drawn[] = {
        {"the menu bar", Window().menuBar()->font()},
        {"a menu", Find(QStringLiteral("mnuFile"))->font()},
        {"a message box", box.font()},
    };
    for (const auto &[what, font] : drawn) {
        SCOPED_TRACE(what);
        const QFontInfo used(font);
        EXPECT_FALSE(used.fixedPitch()) << used.family().toStdString();
        const QFontMetrics metrics(font);
        EXPECT_LT(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')))
            << used.family().toStdString();
    }
}

TEST_F(Fonts, LabelsWrapTheirTextInsideThemselvesUncovered)
{
    const QList<QLabel *> labels = Captioned<QLabel>(Window());
    ASSERT_EQ(labels.size(), 12);
    for (QLabel *label : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QRect area = label->contentsRect();
        const QRect text = TextRect(label);
        EXPECT_TRUE(area.contains(text)) << Describe(text) << " outside " << Describe(area);

        // Nothing stacked over the label hides any of its text: a transparent label above it
        // hides only where its own text stands.
        const QRect onParent = text.translated(label->pos());
        const QObjectList siblings = label->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(label) + 1; i < siblings.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(siblings.at(i));
            if (!above)
                continue;
            auto *labelAbove = qobject_cast<QLabel *>(above);
            const QRect covering = labelAbove && !labelAbove->autoFillBackground()
                                       ? TextRect(labelAbove).translated(labelAbove->pos())
                                       : above->geometry();
            EXPECT_FALSE(covering.intersects(onParent)) << above->objectName().toStdString();
        }
    }
}

TEST_F(Fonts, ButtonCaptionsFitWithAMargin)
{
    const QList<QPushButton *> buttons = Captioned<QPushButton>(Window());
    ASSERT_EQ(buttons.size(), 15);
    constexpr int margin = 3;  // pixels clear of the button's edge on each side
    for (QPushButton *button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect room = contents.adjusted(margin, 0, -margin, 0);
        QString shown = button->text();
        shown.remove(QLatin1Char('&'));
        const QFontMetrics metrics = button->fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(shown), room.width()) << shown.toStdString();
        EXPECT_LE(metrics.height(), contents.height()) << shown.toStdString();
        const QRect text = metrics.boundingRect(room, Qt::AlignCenter | Qt::TextShowMnemonic, button->text());
        EXPECT_TRUE(room.contains(text)) << Describe(text) << " outside " << Describe(room);
    }
}

TEST_F(Fonts, FrameCaptionsFitAndNoControlCoversThem)
{
    const QList<QGroupBox *> frames = Captioned<QGroupBox>(Window());
    ASSERT_EQ(frames.size(), 4);
    // The caption stands at the top of the frame, at most 120 twips in from its left edge.
    const int inset = Px(120);
    for (QGroupBox *frame : frames) {
        SCOPED_TRACE(frame->objectName().toStdString());
        const QFontMetrics metrics = frame->fontMetrics();
        const QRect caption(0, 0, inset + metrics.horizontalAdvance(frame->title()) + inset,
                            metrics.height());
        EXPECT_TRUE(frame->rect().contains(caption)) << Describe(caption);
        for (QWidget *child : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            EXPECT_FALSE(child->geometry().intersects(caption)) << child->objectName().toStdString();
    }
}

// Every pair of controls sharing a container that overlap, in the designed layout.
const QStringList DesignedOverlaps = {
    "Picture1/Picture2",
    "Picture1/Picture3",
    "Picture2/Picture3",
    "Frame1/Picture1",
    "Frame2/Picture1",
    "Frame3/Picture1",
    "Frame1/Picture2",
    "Frame2/Picture2",
    "Frame3/Picture2",
    "Frame1/Picture3",
    "Frame2/Picture3",
    "Frame3/Picture3",
    "FieldBoxes(2)/FieldBoxes(5)",
    "FieldBoxes(6)/lblMoney",
    "FieldBoxes(1)/lblPurchase",
    "FieldBoxes(3)/lblRecent",
    "lbl5/lblTotal",
    "Command2/lbl5",
    "FieldBoxes(4)/Label2",
    "FieldBoxes(0)/Label9",
    "Command5/Label1",
    "Command6/Label1",
    "Command7/Label4",
    "Command8/Label4",
};

class HighDensity : public WindowTest {};

TEST_F(HighDensity, DrawnAtTheScreensScale)
{
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    EXPECT_DOUBLE_EQ(Window().devicePixelRatioF(), scale);
    QWidget *client = Find(QStringLiteral("ClientArea"));
    const QSize designed = DesignedClientSize();
    EXPECT_EQ(client->size(), designed);
    const QPixmap picture = client->grab();
    EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), scale);
    EXPECT_EQ(picture.size(), designed * scale) << "device pixels";
}

TEST_F(HighDensity, NothingOverlapsThatTheDesignKeepsApart)
{
    QStringList overlapping;
    for (const char *name : {"ClientArea", "Frame1", "Frame2", "Frame3", "Frame4", "FileIOFrame", "Picture1",
                             "Picture2", "Picture3"}) {
        const QList<QWidget *> children =
            Find(QLatin1String(name))->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < children.size(); ++i) {
            for (qsizetype j = i + 1; j < children.size(); ++j) {
                if (!children[i]->geometry().intersects(children[j]->geometry()))
                    continue;
                QStringList pair = {children[i]->objectName(), children[j]->objectName()};
                pair.sort();
                overlapping << pair.join(QLatin1Char('/'));
            }
        }
    }
    QStringList designed = DesignedOverlaps;
    overlapping.sort();
    designed.sort();
    EXPECT_EQ(overlapping, designed);
}

}  // namespace
}  // namespace tallimor::testing
