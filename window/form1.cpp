#include "window/form1.h"

#include "conversions/conversions.h"
#include "store/lock_file.h"
#include "window/frame_extents.h"
#include "window/program_text.h"
#include "window/qt_dialogs.h"
#include "window/readable_text.h"
#include "window/spoken_note.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace tallimor {

namespace {

const QColor Grey(128, 128, 128);
const QColor LightGrey(192, 192, 192);

QRect Twips(int left, int top, int width, int height)
{
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

void Fill(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

// A push button that Enter and Return click while it has the focus, as Space does; no button
// of the window answers Enter or Esc when the focus is elsewhere.
class CommandButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier)) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// A frame as the desktop draws one, whatever the widget style: an etched line round its
// rectangle, the top line running through the middle of the caption, which stands 120 twips
// in on the frame's own background. The line is a shade of that background, darker and
// lighter, so that it shows on the grey.
class CaptionFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor back = palette().color(QPalette::Window);
        const QFontMetrics metrics = fontMetrics();
        const int right = width() - 1;
        const int bottom = height() - 1;
        const int top = std::clamp(metrics.height() / 2, 0, std::max(0, bottom - 1));
        // One pixel wide at any scale, filled rather than stroked so that it stays sharp.
        auto outline = [&painter](const QColor &colour, int left, int top, int right, int bottom) {
            painter.fillRect(QRect(QPoint(left, top), QPoint(right, top)), colour);
            painter.fillRect(QRect(QPoint(left, bottom), QPoint(right, bottom)), colour);
            painter.fillRect(QRect(QPoint(left, top), QPoint(left, bottom)), colour);
            painter.fillRect(QRect(QPoint(right, top), QPoint(right, bottom)), colour);
        };
        outline(back.darker(150), 0, top, right - 1, bottom - 1);
        outline(back.lighter(200), 1, top + 1, right, bottom);
        if (title().isEmpty())
            return;
        const int gap = 2;
        const QRect caption(QPoint(Pixels(120), 0), metrics.size(Qt::TextShowMnemonic, title()));
        painter.fillRect(caption.adjusted(-gap, 0, gap, 0), back);
        style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic,
                              palette(), isEnabled(), title(), QPalette::WindowText);
    }
};

// The empty frame out of sight. No user can see or reach it, so a screen reader is not shown it
// either: its caption is only a designer's name. A class of its own for Qt, which otherwise
// gives it the group boxes' accessible interface before asking the window's.
class UnseenFrame : public CaptionFrame {
    Q_OBJECT

public:
    using CaptionFrame::CaptionFrame;
};

class UnseenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.offscreen = true;
        return state;
    }
};

// A question panel. A screen reader is shown it as a notification named by its question: the
// showing of a notification is what screen readers speak without the focus moving, and the
// focus stays where it was when a panel is shown.
class QuestionPanel : public QWidget {
public:
    using QWidget::QWidget;
};

QAccessibleInterface *WindowAccessible(const QString &, QObject *object)
{
    if (auto *panel = dynamic_cast<QuestionPanel *>(object))
        return new QAccessibleWidget(panel, QAccessible::Notification);
    if (auto *frame = dynamic_cast<UnseenFrame *>(object))
        return new UnseenAccessible(frame, QAccessible::Grouping);
    return nullptr;
}

template <class Frame = CaptionFrame>
QGroupBox *MakeFrame(QWidget *parent, const char *name, const QString &caption, const QRect &rect)
{
    auto *frame = new Frame(caption, parent);
    frame->setObjectName(QLatin1String(name));
    frame->setGeometry(rect);
    return frame;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &caption, const QRect &rect)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(rect);
    return label;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption, const QRect &rect)
{
    auto *button = new CommandButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(rect);
    return button;
}

QWidget *MakePanel(QWidget *parent, const char *name, const QRect &rect)
{
    auto *panel = new QuestionPanel(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(rect);
    Fill(panel, QPalette::Window, LightGrey);
    panel->setFocusPolicy(Qt::TabFocus);
    panel->hide();
    return panel;
}

// How a question panel is answered, as a screen reader is told it: each button's caption and the
// keys that press it, "Yes, Alt+Y; No, Alt+N". The panel does not take the focus, so its
// buttons are not otherwise read.
QString HowToAnswer(const QList<const QPushButton *> &buttons)
{
    QStringList answers;
    for (const QPushButton *button : buttons) {
        const QString keys = QKeySequence::mnemonic(button->text()).toString(QKeySequence::PortableText);
        answers << QStringLiteral("%1, %2").arg(QString(button->text()).remove(QLatin1Char('&')), keys);
    }
    return answers.join(QStringLiteral("; "));
}

QString FieldBoxName(int index)
{
    return QStringLiteral("FieldBoxes(%1)").arg(index);
}

}  // namespace

QString InstructionsText()
{
    static const char *const paragraphs[] = {
        "Fill in the entire Details section with information about the stock you own. From the "
        "Options section, or the Options menu, make a choice to one of the following options:",
        "Calculate Total owned in stock will calculate the total amount of money you now own in "
        "stock based on the information you entered in the Details section.",
        "Calculate Profit since purchase will calculate the amount of money earned or losed based "
        "on the information you entered in the Details section.",
        "Next Stock will move forward in the Stocks you have created. But before using this "
        "option, you must Add Stock.",
        "Previous Stock will move backward in the Stocks you have created.",
        "Add Stock will create another Stock page where you list and calculate information.",
        "Delete Stock will remove the present Stock page.",
        "Open File will give you the option to either create a new Stock file, or open an "
        "existing one.",
        "Save File will save the information you have provided for later use. If you wish to "
        "retrieve your Stock file at a later date, use Open File.",
    };
    QStringList text;
    for (const char *paragraph : paragraphs)
        text << QString::fromLatin1(paragraph);
    return text.join(QStringLiteral("\n\r\n\r"));
}

QFont SansSerifBold(double points)
{
    // "MS Sans Serif" where the desktop has it. Elsewhere Liberation Sans (Debian's
    // fonts-liberation, which the set-up installs): its widths are Arial's, the closest free
    // match to MS Sans Serif's, so every caption of the fixed layout fits its control. Left to
    // itself, fontconfig would draw the name in its default sans-serif (DejaVu Sans, a wider
    // face whose captions overrun their controls), so the stand-ins are named here, and the name
    // itself stands for them wherever else it is asked for.
    static const QStringList standIns = {QStringLiteral("Microsoft Sans Serif"),
                                         QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                         QStringLiteral("DejaVu Sans")};
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), standIns);
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("MS Sans Serif")} + standIns);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

Form1::Form1(Dialogs *dialogs, FileLayer *files)
    : ownDialogs_(dialogs ? nullptr : std::make_unique<QtDialogs>(this)),
      ownFiles_(files ? nullptr : std::make_unique<FileLayer>()),
      dialogs_(dialogs ? *dialogs : *ownDialogs_),
      files_(files ? *files : *ownFiles_),
      countedDialogs_(dialogs_),
      editor_(*this, countedDialogs_, files_)
{
    static const bool accessible = [] {
        QAccessible::installFactory(WindowAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(ApplicationTitle);
    // The hand-drawn 16 and 32 pixel pictures, and the larger sizes drawn from the same picture,
    // so that a task bar or a task switcher never stretches a small one.
    QIcon icon;
    icon.addFile(QStringLiteral(":/tallimor/icon-16.xpm"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/tallimor/icon-32.xpm"), QSize(32, 32));
    for (int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/tallimor/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    BuildClientArea();
    spokenNote_ = new SpokenNote(this);
    BuildMenus();
    BuildTabOrder();
    SetAccessibleNames();
    FollowDesktopText();
    // An open page file's lock file is kept fresh while the window waits for the user, so that a
    // copy on another machine does not take it for one left behind.
    auto *lockRefresh = new QTimer(this);
    lockRefresh->setInterval(static_cast<int>(RefreshSeconds * 1000));
    connect(lockRefresh, &QTimer::timeout, this, [this] { files_.RefreshLocks(true); });
    lockRefresh->start();

    // The designed size, fixed: the layout does not follow a change of size, and a larger
    // window would bring the boxes below the client area into sight.
    int menuHeight = menuBar()->heightForWidth(Pixels(ClientWidthTwips));
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    setFixedSize(Pixels(ClientWidthTwips), Pixels(ClientHeightTwips) + menuHeight);
    move(Pixels(900), Pixels(915));
}

Form1::~Form1()
{
    // Taking the window down hides it, and the box with the focus then tells of losing it; by
    // then the editor is gone, so the window stops listening to the boxes first.
    for (int index = 0; index < FieldBoxCount; ++index)
        FieldBox(index)->disconnect(this);
}

void Form1::BuildClientArea()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(Pixels(ClientWidthTwips), Pixels(ClientHeightTwips));
    Fill(client, QPalette::Window, Grey);
    client->setFont(SansSerifBold(8.25));
    setCentralWidget(client);

    // Created bottom first: a later sibling covers an earlier one.
    auto greyFrame = [client](const char *name, const QString &caption, const QRect &rect) {
        QGroupBox *frame = MakeFrame(client, name, caption, rect);
        Fill(frame, QPalette::Window, Grey);
        return frame;
    };
    auto lightGrey = [](QWidget *widget) {
        Fill(widget, QPalette::Button, LightGrey);
        Fill(widget, QPalette::Base, LightGrey);
        return widget;
    };
    auto lineBox = [this](QWidget *parent, int index, int maxTyped, const QRect &rect) {
        auto *box = new FieldLineEdit(index, maxTyped, parent);
        connect(box, &FieldLineEdit::focusLost, this, &Form1::FieldLostFocus);
        box->setObjectName(FieldBoxName(index));
        box->setFrame(false);
        box->setGeometry(rect);
        lineBoxes_.at(index) = box;
        return box;
    };

    QGroupBox *resultsFrame = greyFrame("Frame3", QStringLiteral("Results"), Twips(120, 3360, 5895, 1095));
    profitResult_ = MakeLabel(resultsFrame, "Label3", QStringLiteral("0"), Twips(2160, 720, 2415, 255));
    MakeLabel(resultsFrame, "lblProfit", QStringLiteral("Profit since purchase:"),
              Twips(120, 720, 1935, 255));
    totalResult_ = MakeLabel(resultsFrame, "lbl5", QStringLiteral("0"), Twips(2160, 360, 2415, 255));
    Fill(totalResult_, QPalette::Window, Grey);
    // Over the first pixel of the total.
    MakeLabel(resultsFrame, "lblTotal", QStringLiteral("Total owned in stock:"), Twips(120, 360, 2055, 255));
    QPushButton *copyAndSave =
        MakeButton(resultsFrame, "Command2", QStringLiteral("&Copy and Save"), Twips(4200, 240, 1575, 375));

    QGroupBox *optionsFrame = greyFrame("Frame2", QStringLiteral("Options"), Twips(2520, 120, 3495, 3015));
    struct ButtonPlace {
        const char *name;
        const char *caption;
        QRect rect;
        std::function<void()> run;
    };
    const ButtonPlace options[] = {
        {"Command1", "Calculate &Total owned in stock", Twips(120, 360, 3255, 375),
         [this] { editor_.CalculateTotal(); }},
        {"Command3", "Calculate &Profit since purchase", Twips(120, 840, 3255, 375),
         [this] { editor_.CalculateProfit(); }},
        {"NextRecord", "&Next Stock", Twips(120, 1440, 1575, 390), [this] { editor_.NextPage(); }},
        {"PreviousRecord", "Previous &Stock", Twips(1800, 1440, 1575, 375),
         [this] { editor_.PreviousPage(); }},
        {"AddRecord", "&Add Stock", Twips(120, 1920, 1575, 375), [this] { editor_.AddPage(); }},
        {"DeleteRecord", "&Delete Stock", Twips(1800, 1920, 1575, 375), [this] { deletePanel_->show(); }},
        {"OpenFile", "&Open File", Twips(120, 2520, 1575, 375), [this] { editor_.OpenCommand(PromptOpen); }},
        {"Command4", "&Save File", Twips(1800, 2520, 1575, 375), [this] { editor_.SaveIfChanged(); }},
    };
    for (const ButtonPlace &place : options) {
        QPushButton *button = MakeButton(optionsFrame, place.name, QLatin1String(place.caption), place.rect);
        lightGrey(button);
        connect(button, &QPushButton::clicked, this, place.run);
    }

    QGroupBox *detailsFrame = greyFrame("Frame1", QStringLiteral("Details"), Twips(120, 120, 2055, 3015));
    MakeLabel(detailsFrame, "lblRecent", QStringLiteral("Most recent stock price per share:"),
              Twips(120, 2040, 1935, 495));
    MakeLabel(detailsFrame, "lblPurchase", QStringLiteral("Stock price per share on date of purchase:"),
              Twips(120, 1080, 1935, 495));
    MakeLabel(detailsFrame, "lblMoney", QStringLiteral("Total owned in stock:"), Twips(120, 360, 1935, 255));
    lightGrey(lineBox(detailsFrame, Box::Purchase, ShortTextWidth, Twips(120, 1560, 1815, 255)));
    lightGrey(lineBox(detailsFrame, Box::Recent, ShortTextWidth, Twips(120, 2520, 1815, 255)));
    ownedBox_ = new FieldTextEdit(Box::Owned, OwnedTextWidth, detailsFrame);
    connect(ownedBox_, &FieldTextEdit::focusLost, this, &Form1::FieldLostFocus);
    ownedBox_->setObjectName(FieldBoxName(Box::Owned));
    ownedBox_->setGeometry(Twips(120, 600, 1815, 255));
    lightGrey(ownedBox_);

    // Out of sight, in the default colours rather than the window's grey.
    QGroupBox *fileIOFrame =
        MakeFrame<UnseenFrame>(client, "FileIOFrame", QStringLiteral("Frame4"), Twips(7320, 8280, 2535, 15));
    Fill(fileIOFrame, QPalette::Window, QApplication::palette().color(QPalette::Button));
    Fill(fileIOFrame, QPalette::WindowText, QApplication::palette().color(QPalette::ButtonText));

    QGroupBox *additionalFrame =
        greyFrame("Frame4", QStringLiteral("Additional Information"), Twips(120, 4680, 5895, 1095));
    MakeLabel(additionalFrame, "Label9", QStringLiteral("Profit since purchase:"),
              Twips(3000, 360, 1935, 255));
    MakeLabel(additionalFrame, "Label2", QStringLiteral("Total owned in stock:"), Twips(120, 360, 1935, 255));
    lightGrey(lineBox(additionalFrame, Box::Profit, ShortTextWidth, Twips(3000, 600, 2775, 255)));
    lightGrey(lineBox(additionalFrame, Box::Total, 0, Twips(120, 600, 2775, 255)));

    // Out of sight below the client area, box 5 over box 2.
    lineBox(client, Box::Number, 0, Twips(2280, 7440, 2775, 255));
    lineBox(client, Box::Date, 0, Twips(2280, 7440, 2535, 285))->setFrame(true);

    // The question panels, over everything: Picture3 over Picture2 over Picture1.
    const QFont questionFont = SansSerifBold(9.75);
    struct PanelPlace {
        QWidget **panel;
        const char *name;
        QRect rect;
        const char *label;
        const char *question;
        int questionHeight;
        int buttonTop;
        const char *yes;
        const char *no;
        std::function<void()> onYes;
    };
    const PanelPlace panels[] = {
        {&deletePanel_, "Picture1", Twips(1600, 2040, 2895, 1485), "Label1",
         "Are you sure you want to delete this Stock page?", 855, 960, "Command5", "Command6",
         [this] { editor_.DeletePage(); }},
        {&exitPanel_, "Picture2", Twips(1600, 2040, 2895, 1455), "Label4",
         "Are you sure you want to exit Tallimor?", 855, 960, "Command8", "Command7",
         [this] { EndProgram(); }},
        {&copyPanel_, "Picture3", Twips(1605, 1920, 2895, 1695), "Label5",
         "This will replace the current data for Additional Information. Do you wish to continue?", 975, 1200,
         "Command9", "Command10", [this] { CopyAndSave([this] { editor_.CopyResults(); }); }},
    };
    for (const PanelPlace &place : panels) {
        QWidget *panel = MakePanel(client, place.name, place.rect);
        panel->setAccessibleName(QLatin1String(place.question));
        *place.panel = panel;
        QLabel *question = MakeLabel(panel, place.label, QLatin1String(place.question),
                                     Twips(120, 120, 2775, place.questionHeight));
        question->setFont(questionFont);
        QPushButton *yes =
            MakeButton(panel, place.yes, QStringLiteral("&Yes"), Twips(120, place.buttonTop, 1215, 375));
        QPushButton *no =
            MakeButton(panel, place.no, QStringLiteral("&No"), Twips(1560, place.buttonTop, 1215, 375));
        panel->setAccessibleDescription(HowToAnswer({yes, no}));
        connect(yes, &QPushButton::clicked, this, place.onYes);
        connect(no, &QPushButton::clicked, panel, &QWidget::hide);
    }
    connect(copyAndSave, &QPushButton::clicked, copyPanel_, &QWidget::show);
}

void Form1::FollowDesktopText()
{
    // Every text takes the desktop's colour. Only a text on a background of the window's own
    // (the greys, and the light grey faces where the style paints them as asked) is drawn in
    // another colour where the desktop's cannot be read there, as a dark desktop's light text on
    // the light grey. The controls in the desktop's own colours are left alone.
    auto *client = centralWidget();
    auto follow = [](QWidget *widget, QPalette::ColorRole role,
                     const std::function<QColor(QPalette::ColorGroup)> &behind) {
        const QPalette desktop = QApplication::palette(widget);
        QPalette palette = widget->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, role, ReadableText(desktop.color(group, role), behind(group)));
        widget->setPalette(palette);
    };
    // Labels and frame captions on the grey of their frame or the light grey of their panel.
    QList<QWidget *> onFill;
    for (QLabel *label : client->findChildren<QLabel *>())
        onFill << label;
    for (QGroupBox *frame : client->findChildren<QGroupBox *>()) {
        if (!dynamic_cast<UnseenFrame *>(frame))
            onFill << frame;
    }
    for (QWidget *widget : onFill) {
        const QPalette fill = widget->palette();
        follow(widget, QPalette::WindowText,
               [&fill](QPalette::ColorGroup group) { return fill.color(group, QPalette::Window); });
    }
    // The light grey buttons and boxes, on the face the style paints for them.
    auto onFace = [&follow](const QList<QWidget *> &widgets, QPalette::ColorRole role) {
        if (widgets.isEmpty())
            return;
        const QColor face = PaintedFace(*widgets.front());
        for (QWidget *widget : widgets)
            follow(widget, role, [&face](QPalette::ColorGroup) { return face; });
    };
    QList<QWidget *> optionButtons;
    for (QPushButton *button :
         findChild<QGroupBox *>(QStringLiteral("Frame2"))->findChildren<QPushButton *>())
        optionButtons << button;
    onFace(optionButtons, QPalette::ButtonText);
    QList<QWidget *> lineBoxes;
    for (int index : {Box::Profit, Box::Purchase, Box::Recent, Box::Total})
        lineBoxes << FieldBox(index);
    onFace(lineBoxes, QPalette::Text);
    onFace({ownedBox_}, QPalette::Text);
}

void Form1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The desktop's colours or style have changed: its text colour may now read where it did
    // not, or the other way round.
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::ApplicationPaletteChange) &&
        centralWidget())
        FollowDesktopText();
}

void Form1::BuildMenus()
{
    QMenuBar *bar = menuBar();
    auto entry = [this](QMenu *menu, const char *name, const char *caption, std::function<void()> run) {
        QAction *action = menu->addAction(QLatin1String(caption));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, std::move(run));
    };
    auto separator = [](QMenu *menu, const char *name) {
        menu->addSeparator()->setObjectName(QLatin1String(name));
    };
    auto menu = [](QWidget *parent, const char *name, const char *caption) {
        auto *created = new QMenu(QLatin1String(caption), parent);
        created->setObjectName(QLatin1String(name));
        return created;
    };

    QMenu *file = menu(bar, "mnuFile", "&File");
    bar->addMenu(file);
    entry(file, "mnuFileNew", "&New File", [this] { editor_.OpenCommand(PromptCreate); });
    separator(file, "mnuFileSep3");
    entry(file, "mnuFileOpen", "&Open File", [this] { editor_.OpenCommand(PromptOpen); });
    entry(file, "mnuFileSave", "&Save File", [this] { editor_.SaveIfChanged(); });
    separator(file, "mnuFileSep2");
    entry(file, "mnuFileExit", "&Close", [this] { exitPanel_->show(); });

    QMenu *options = menu(bar, "mnuOptions", "&Options");
    bar->addMenu(options);
    QMenu *calculate = menu(options, "mnuOptionsCalculate", "&Calculate");
    options->addMenu(calculate);
    entry(calculate, "mnuOptionsCalculateTotal", "&Total owned in stock",
          [this] { editor_.MenuCalculateTotal(); });
    entry(calculate, "mnuOptionsCalculateProfit", "&Profit since purchase",
          [this] { editor_.MenuCalculateProfit(); });
    separator(options, "mnuOptionsSep");
    entry(options, "mnuOptionsNext", "&Next Stock", [this] { editor_.NextPage(); });
    entry(options, "mnuOptionsPrevious", "&Previous Stock", [this] { editor_.PreviousPage(); });
    separator(options, "mnuOptionsSep2");
    entry(options, "mnuOptionsAdd", "&Add Stock", [this] { editor_.AddPage(); });
    entry(options, "mnuOptionsDelete", "&Delete Stock", [this] { deletePanel_->show(); });
    separator(options, "mnuOptionsSep3");
    entry(options, "mnuOptionsOpen", "&Open File", [this] { editor_.OpenCommand(PromptCreateOrOpen); });
    entry(options, "mnuOptionsSave", "&Save File", [this] { editor_.SaveIfChanged(); });
    separator(options, "mnuOptionsSep4");
    entry(options, "mnuOptionsSaveR", "Copy a&nd Save",
          [this] { CopyAndSave([this] { editor_.CopyTotalToDetails(); }); });

    QAction *instructions = bar->addAction(QStringLiteral("&Instructions..."));
    instructions->setObjectName(QStringLiteral("mnuInstructions"));
    connect(instructions, &QAction::triggered, this, &Form1::ShowInstructions);
}

void Form1::BuildTabOrder()
{
    // Every control that can take the focus, by its tab index. Frames and labels never take it;
    // a panel and its buttons only while the panel is shown, which the focus chain sees itself.
    const char *const order[] = {
        "Command4",        // 5
        "Command1",        // 6
        "Command3",        // 7
        "AddRecord",       // 12
        "DeleteRecord",    // 13
        "PreviousRecord",  // 14
        "NextRecord",      // 15
        "OpenFile",        // 16
        "FieldBoxes(1)",   // 18
        "FieldBoxes(3)",   // 19
        "FieldBoxes(2)",   // 24
        "FieldBoxes(5)",   // 25
        "Command2",        // 26
        "FieldBoxes(0)",   // 27
        "Picture1",        // 28
        "Command5",        // 30
        "Command6",        // 31
        "Picture2",        // 32
        "Command7",        // 33
        "Command8",        // 34
        "FieldBoxes(6)",   // 36
        "FieldBoxes(4)",   // 37
        "Picture3",        // 38
        "Command9",        // 39
        "Command10",       // 40
    };
    QWidget *previous = nullptr;
    for (const char *name : order) {
        auto *widget = findChild<QWidget *>(QLatin1String(name));
        Q_ASSERT(widget);
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
}

void Form1::SetAccessibleNames()
{
    // The label above each box names it; the two boxes out of sight have none. Where two boxes
    // stand under the same words ("Total owned in stock:" in Details and in Additional
    // Information), each name says its frame as well, so that a screen reader tells them apart.
    const std::pair<int, const char *> labels[] = {
        {Box::Profit, "Label9"}, {Box::Purchase, "lblPurchase"}, {Box::Recent, "lblRecent"},
        {Box::Total, "Label2"},  {Box::Owned, "lblMoney"},
    };
    QStringList captions;
    for (const auto &[index, labelName] : labels)
        captions << findChild<QLabel *>(QLatin1String(labelName))->text();
    for (const auto &[index, labelName] : labels) {
        auto *label = findChild<QLabel *>(QLatin1String(labelName));
        const QString frame = label->parentWidget()->property("title").toString();
        QString name = label->text();
        if (captions.count(name) > 1)
            name =
                QStringLiteral("%1 (%2)").arg(name.chopped(name.endsWith(QLatin1Char(':')) ? 1 : 0), frame);
        FieldBox(index)->setAccessibleName(name);
        FieldBox(index)->setAccessibleDescription(frame);
    }
    FieldBox(Box::Number)->setAccessibleName(QStringLiteral("Number"));
    FieldBox(Box::Date)->setAccessibleName(QStringLiteral("Date"));

    // The result labels keep their figure as their name; the label before each tells what it is.
    totalResult_->setAccessibleDescription(QStringLiteral("Total owned in stock"));
    profitResult_->setAccessibleDescription(QStringLiteral("Profit since purchase"));
    findChild<QLabel *>(QStringLiteral("lblTotal"))->setBuddy(totalResult_);
    findChild<QLabel *>(QStringLiteral("lblProfit"))->setBuddy(profitResult_);
}

QWidget *Form1::FieldBox(int index) const
{
    if (index == Box::Owned)
        return ownedBox_;
    return lineBoxes_.at(index);
}

QString Form1::FieldText(int index) const
{
    if (index == Box::Owned)
        return ownedBox_->Text();
    return lineBoxes_.at(index)->text();
}

void Form1::SetFieldText(int index, const QString &text)
{
    const ProgramTextChange quiet(FieldBox(index));
    if (index == Box::Owned)
        ownedBox_->SetProgramText(text);
    else
        lineBoxes_.at(index)->SetProgramText(text);
}

void Form1::FocusField(int index)
{
    // Entering a box selects its whole text. A box that has the focus already is not entered
    // again, so it is selected here: typing then replaces the text the program has just shown
    // rather than following it.
    const ProgramTextChange quiet(FieldBox(index));
    FieldBox(index)->setFocus(Qt::OtherFocusReason);
    if (index == Box::Owned)
        ownedBox_->selectAll();
    else
        lineBoxes_.at(index)->selectAll();
}

void Form1::SetCaption(const QString &caption)
{
    progressTold_.reset();  // a change that comes next is told of from its start
    if (caption == windowTitle())
        return;
    setWindowTitle(caption);
    TellCaption();
}

void Form1::ShowProgress(const QString &caption)
{
    setWindowTitle(caption);
    // A screen reader is told of the progress at the start and then every two seconds, rather
    // than at every step, which would be more than anyone can listen to.
    const auto now = clock_();
    if (!progressTold_ || now - *progressTold_ > std::chrono::seconds(2)) {
        TellCaption();
        progressTold_ = now;
    }
    // The window paints while the change goes on; what the user clicks or types meanwhile waits
    // until the command has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Form1::TellCaption()
{
    // The caption (the page shown, or how far a change has gone) is spoken as it changes, as the
    // caption of the window the user is in; the title alone is not told to a screen reader.
    if (isVisible())
        spokenNote_->Tell(windowTitle());
}

void Form1::CopyAndSave(const std::function<void()> &copy)
{
    const int boxes = countedDialogs_.Count();
    copy();
    // A box said what stopped it; without one, the page is saved.
    if (countedDialogs_.Count() == boxes && editor_.State().FileNumber != 0 && !editor_.FileClosed() &&
        isVisible())
        spokenNote_->Tell(CopiedAndSavedText);
}

QString Form1::TotalResult() const
{
    return totalResult_->text();
}

void Form1::SetTotalResult(const QString &text)
{
    totalResult_->setText(text);
}

QString Form1::ProfitResult() const
{
    return profitResult_->text();
}

void Form1::SetProfitResult(const QString &text)
{
    profitResult_->setText(text);
}

void Form1::HideDeletePanel()
{
    deletePanel_->hide();
}

void Form1::HideCopyPanel()
{
    copyPanel_->hide();
}

void Form1::CenterAndShow()
{
    // The whole window, frame included, centred on the whole screen. The native window is made
    // first and the window manager asked for the frame it will draw, so that the window is
    // placed by its outer size before it is first seen. Where no manager answers, the frame the
    // platform knows now stands for it (none, before the window is shown, on most).
    winId();
    if (QScreen *screen = this->screen()) {
        const QMargins known(
            geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
            frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
        const QMargins frame = AskFrameExtents(*this, std::chrono::milliseconds(500)).value_or(known);
        // move() places the frame Qt knows of, and the client area inside it. On X, before the
        // window is first shown, Qt knows of none: the place is the client area's, which X keeps
        // where it is (static gravity) as the manager draws its frame round it. So the client area
        // goes in by the widths of the frame the manager told, less those Qt already counts.
        move(CentredFramePosition(screen->geometry(), size(), frame) + QPoint(frame.left(), frame.top()) -
             QPoint(known.left(), known.top()));
    }
    show();
}

void Form1::CloseWindow()
{
    close();
    EndProgram();
}

void Form1::closeEvent(QCloseEvent *event)
{
    // Closing ends the program at once: no question, nothing saved.
    event->accept();
    EndProgram();
}

void Form1::EndProgram()
{
    if (ended_)
        return;
    ended_ = true;
    hide();
    emit programEnded();
}

void Form1::ShowInstructions()
{
    dialogs_.MessageBox(InstructionsText(), Buttons::Ok | Icon::Information, InstructionsTitle);
}

void Form1::FieldLostFocus(int index, Qt::FocusReason reason)
{
    // Only a move to another control of this window counts: not a menu or the menu bar taking
    // the keyboard, not another window (such as a message box) coming up.
    if (!MovesTheFocus(reason) || reason == Qt::NoFocusReason)
        return;
    QWidget *next = QApplication::focusWidget();
    if (!next || next->window() != this)
        return;
    editor_.FieldLostFocus(index);
}

}  // namespace tallimor

#include "form1.moc"
