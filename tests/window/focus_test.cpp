// The keyboard and the focus: the tab order, select-all on entry, the whole-number check on
// leaving a box, Enter and Esc, and the limits on typed text.
#include "tests/window/window_fixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <functional>
#include <vector>

namespace tallimor::testing {
namespace {

class FocusTest : public WindowTest {
protected:
    // The controls the focus visits, starting after `start`, until it comes back to it.
    QStringList TabCycle(const QString &start, Qt::Key key = Qt::Key_Tab)
    {
        Find(start)->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(FocusName(), start);
        QStringList visited;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            if (FocusName() == start)
                break;
            visited << FocusName();
        }
        return visited;
    }
    void Tab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
    QLineEdit *Line(int index) { return qobject_cast<QLineEdit *>(Box(index)); }
    QPlainTextEdit *Owned() { return qobject_cast<QPlainTextEdit *>(Box(6)); }
};

const QStringList kCycleWithoutPanels = {
    "Command4",   "Command1",      "Command3",      "AddRecord",     "DeleteRecord",  "PreviousRecord",
    "NextRecord", "OpenFile",      "FieldBoxes(1)", "FieldBoxes(3)", "FieldBoxes(2)", "FieldBoxes(5)",
    "Command2",   "FieldBoxes(0)", "FieldBoxes(6)", "FieldBoxes(4)",
};

TEST_F(FocusTest, TabCyclesThroughSixteenStopsWithNoPanelShown)
{
    QStringList cycle = TabCycle(QStringLiteral("FieldBoxes(4)"));
    cycle << QStringLiteral("FieldBoxes(4)");
    EXPECT_EQ(cycle, kCycleWithoutPanels);

    QStringList backwards = TabCycle(QStringLiteral("FieldBoxes(4)"), Qt::Key_Backtab);
    std::reverse(backwards.begin(), backwards.end());
    backwards.append(QStringLiteral("FieldBoxes(4)"));
    EXPECT_EQ(backwards, kCycleWithoutPanels);
}

TEST_F(FocusTest, ShownPanelsJoinTheCycleAtTheirTabIndices)
{
    struct Case {
        const char *show;
        QStringList joined;  // what the cycle gains
        const char *after;   // where it joins
    };
    const Case cases[] = {
        {"DeleteRecord", {"Picture1", "Command5", "Command6"}, "FieldBoxes(0)"},
        {"mnuFileExit", {"Picture2", "Command7", "Command8"}, "FieldBoxes(0)"},  // No before Yes
        {"Command2", {"Picture3", "Command9", "Command10"}, "FieldBoxes(4)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.show);
        Run(QLatin1String(c.show));
        QStringList expected = kCycleWithoutPanels;
        expected.insert(expected.indexOf(QLatin1String(c.after)) + 1, c.joined.at(0));
        expected.insert(expected.indexOf(QLatin1String(c.after)) + 2, c.joined.at(1));
        expected.insert(expected.indexOf(QLatin1String(c.after)) + 3, c.joined.at(2));
        QStringList cycle = TabCycle(QStringLiteral("Command4"));
        cycle.prepend(QStringLiteral("Command4"));
        EXPECT_EQ(cycle, expected);
        Find(c.joined.at(0))->hide();
    }

    Run(QStringLiteral("DeleteRecord"));
    Run(QStringLiteral("mnuFileExit"));
    Run(QStringLiteral("Command2"));
    QStringList all = TabCycle(QStringLiteral("Command4"));
    all.prepend(QStringLiteral("Command4"));
    EXPECT_EQ(all,
              (QStringList{"Command4",       "Command1",      "Command3", "AddRecord",     "DeleteRecord",
                           "PreviousRecord", "NextRecord",    "OpenFile", "FieldBoxes(1)", "FieldBoxes(3)",
                           "FieldBoxes(2)",  "FieldBoxes(5)", "Command2", "FieldBoxes(0)", "Picture1",
                           "Command5",       "Command6",      "Picture2", "Command7",      "Command8",
                           "FieldBoxes(6)",  "FieldBoxes(4)", "Picture3", "Command9",      "Command10"}));
}

TEST_F(FocusTest, ShowingAPanelLeavesTheFocusWhereItIs)
{
    Box(3)->setFocus(Qt::OtherFocusReason);
    Run(QStringLiteral("mnuOptionsDelete"));
    Run(QStringLiteral("mnuFileExit"));
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(3)"));
}

TEST_F(FocusTest, EnteringABoxSelectsItsWholeText)
{
    Window().SetFieldText(1, QStringLiteral("12.50"));
    Window().SetFieldText(6, QStringLiteral("two\r\nlines"));
    Find(QStringLiteral("OpenFile"))->setFocus(Qt::OtherFocusReason);
    Tab();
    ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(1)"));
    EXPECT_EQ(Line(1)->selectedText(), QStringLiteral("12.50"));
    QTest::keyClicks(Line(1), QStringLiteral("7"));
    EXPECT_EQ(Window().FieldText(1), QStringLiteral("7")) << "typing replaces the whole text";

    // Also when the box is entered by a click, once the click has placed the caret.
    Window().SetFieldText(3, QStringLiteral("15"));
    QTest::mouseClick(Line(3), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(3)"));
    EXPECT_EQ(Line(3)->selectedText(), QStringLiteral("15"));
    // A second click in a box that has the focus places the caret as usual.
    QTest::mouseClick(Line(3), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(Line(3)->selectedText(), QString());
    QTest::mouseClick(Owned()->viewport(), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(6)"));
    EXPECT_EQ(Owned()->textCursor().selectionStart(), 0);
    EXPECT_EQ(Owned()->textCursor().selectionEnd(), Owned()->document()->characterCount() - 1);
}

// A message box as the desktop shows one: a window of its own that takes the keyboard from the
// main window until it is answered, after which the main window is active again.
class WindowedBoxes {
public:
    explicit WindowedBoxes(ScriptedDialogs &dialogs, QWidget &main) : main_(main)
    {
        dialogs.whileShown = [this] {
            box_.show();
            box_.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&box_));
            box_.hide();
        };
    }
    // The main window active again, as the desktop makes it once the box has gone.
    void Returned()
    {
        main_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
    }

private:
    QWidget &main_;
    QWidget box_;
};

// A menu opened and closed, or a message box shown and answered, takes the keyboard away from a
// box and gives it back: the box is neither left nor entered, so what it holds stays selected or
// not as it was, and typing goes on where the caret is.
TEST_F(FocusTest, AMenuOrAMessageBoxComingAndGoingSelectsNothing)
{
    WindowedBoxes windowed(dialogs, Window());
    struct Case {
        const char *what;
        std::function<void()> interrupt;
    };
    auto openAndClose = [this](const char *name, std::function<void(QMenu *)> close) {
        auto *menu = Find<QMenu>(QLatin1String(name));
        menu->popup(Window().mapToGlobal(QPoint(10, 10)));
        ASSERT_COMES(menu->isVisible());
        close(menu);
        ASSERT_COMES(!menu->isVisible());
    };
    const Case cases[] = {
        {"File opened and closed", [&] { openAndClose("mnuFile", [](QMenu *menu) { menu->hide(); }); }},
        {"File, Save File",
         [&] { openAndClose("mnuFile", [](QMenu *menu) { QTest::keyClick(menu, Qt::Key_S); }); }},
        {"Options, Calculate, Total owned in stock, with its box",
         [&] {
             dialogs.QueueAnswer(Answer::Ok);  // no file: the calculation tells of a missing figure
             openAndClose("mnuOptions", [](QMenu *menu) {
                 QTest::keyClick(menu, Qt::Key_C);
                 QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_T);
             });
             windowed.Returned();
         }},
        {"Instructions, OK",
         [&] {
             dialogs.QueueAnswer(Answer::Ok);
             Run(QStringLiteral("mnuInstructions"));
             windowed.Returned();
         }},
    };
    for (const Case &c : cases) {
        for (int index : {1, 6}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", box " << index);
            Window().SetFieldText(index, QString());
            Box(index)->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(Box(index), QStringLiteral("12"));
            dialogs.boxes.clear();

            c.interrupt();

            ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(%1)").arg(index));
            QTest::keyClicks(Box(index), QStringLiteral("3"));
            EXPECT_EQ(Window().FieldText(index), QStringLiteral("123"));
        }
    }
}

// The whole-number check's box and its move into box 2 with the box 2 text selected, when the
// box is a window of its own: the move is the program's, and selects as an entry does.
TEST_F(FocusTest, TheCheckMovesIntoBoxTwoWithItsTextSelectedAfterARealBox)
{
    WindowedBoxes windowed(dialogs, Window());
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    Box(1)->setFocus(Qt::OtherFocusReason);
    dialogs.QueueAnswer(Answer::Ok);
    Tab();
    windowed.Returned();
    ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(2)"));
    EXPECT_EQ(Line(Box::Number)->selectedText(), QStringLiteral("40000"));
    QTest::keyClicks(Box(Box::Number), QStringLiteral("7"));
    EXPECT_EQ(Window().FieldText(Box::Number), QStringLiteral("7"));
}

// A way for the user to have another page shown while box 0 has the focus.
struct ShowRoute {
    const char *name;
    std::function<void(WindowTest &)> run;
    int page;            // the page shown then, of
    int count;           // this many
    const char *profit;  // box 0 of that page
};

class PageShownTest : public FocusTest, public ::testing::WithParamInterface<ShowRoute> {};

// Showing a page ends with box 0 focused and its whole text selected, also when box 0 had the
// focus already: what the user types then replaces the page's text.
TEST_P(PageShownTest, BoxZeroEndsFocusedWithItsWholeTextSelected)
{
    const ShowRoute &route = GetParam();
    OpenPages(3);
    ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(0)"));
    QTest::keyClick(Box(0), Qt::Key_End);  // the user was typing there
    ASSERT_EQ(Line(0)->selectedText(), QString());

    ASSERT_NO_FATAL_FAILURE(route.run(*this));

    const EditorState &state = Window().PageEditor().State();
    ASSERT_COMES(state.CurrentRecord == route.page && state.RecordCount == route.count);
    EXPECT_EQ(state.CurrentRecord, route.page);
    EXPECT_EQ(state.RecordCount, route.count);
    EXPECT_EQ(Window().FieldText(0), QLatin1String(route.profit));
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(0)"));
    EXPECT_EQ(Line(0)->selectedText(), QLatin1String(route.profit));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Z"));
    EXPECT_EQ(Window().FieldText(0), QStringLiteral("Z"));
}

const ShowRoute kShowRoutes[] = {
    {"NextStockFromTheMenu", [](WindowTest &t) { t.Run(QStringLiteral("mnuOptionsNext")); }, 2, 3, "P2"},
    {"NextStockByItsAccessKey",
     [](WindowTest &t) { QTest::keyClick(&t.Window(), Qt::Key_N, Qt::AltModifier); }, 2, 3, "P2"},
    {"NextStockAtTheLastPage",
     [](WindowTest &t) {
         t.Window().PageEditor().NextPage();
         t.Window().PageEditor().NextPage();
         QTest::keyClick(t.Box(0), Qt::Key_End);
         t.dialogs.QueueAnswer(Answer::Ok);  // no records greater than 3
         t.Run(QStringLiteral("mnuOptionsNext"));
     },
     3, 3, "P3"},
    {"DeletionByTheAccessKeys",
     [](WindowTest &t) {
         QTest::keyClick(&t.Window(), Qt::Key_D, Qt::AltModifier);
         ASSERT_COMES(t.Find(QStringLiteral("Picture1"))->isVisible());
         QTest::keyClick(&t.Window(), Qt::Key_Y, Qt::AltModifier);
     },
     1, 2, "P2"},
};

INSTANTIATE_TEST_SUITE_P(EveryRoute, PageShownTest, ::testing::ValuesIn(kShowRoutes),
                         [](const ::testing::TestParamInfo<ShowRoute> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(FocusTest, WholeNumberCheckWhenAnyBoxLosesTheFocus)
{
    struct Case {
        const char *number;
        bool reported;
    };
    const Case cases[] = {
        {"40000", true}, {"32768", true}, {"32767.5", true}, {"32767", false},
        {"", false},     {"abc", false},  {"-40000", false}, {"  99999 apples", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        Window().SetFieldText(Box::Number, QString());
        Box(0)->setFocus(Qt::OtherFocusReason);
        Window().SetFieldText(Box::Number, QLatin1String(c.number));
        dialogs.boxes.clear();
        if (c.reported)
            dialogs.QueueAnswer(Answer::Ok);
        QTest::keyClick(Box(0), Qt::Key_Tab);  // from box 0 to box 6
        if (c.reported) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Enter a number less than 32,768"));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok);
            EXPECT_EQ(dialogs.boxes[0].title, QString());
            EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(2)"));
            EXPECT_EQ(Window().FieldText(Box::Number), QLatin1String(c.number)) << "left unchanged";
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(6)"));
        }
    }
}

TEST_F(FocusTest, WholeNumberCheckComesAgainOnTheNextLeaving)
{
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    Box(1)->setFocus(Qt::OtherFocusReason);
    dialogs.QueueAnswer(Answer::Ok);
    QTest::keyClick(Box(1), Qt::Key_Tab);
    ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(2)"));
    dialogs.QueueAnswer(Answer::Ok);
    QTest::keyClick(Box(2), Qt::Key_Tab);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(2)"));

    // Leaving a box for a button counts too; a fixed number lets the focus go.
    QTest::keyClicks(Box(2), QStringLiteral("12"));
    QTest::keyClick(Box(2), Qt::Key_Tab);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(5)"));
}

TEST_F(FocusTest, RefusedSaveTellsTheNumberOnceWhenTheFocusWasInAnotherBox)
{
    // The menu keeps the focus in box 1; the save refuses 40000 and moves the focus into box 2.
    OpenPages(2);
    Box(1)->setFocus(Qt::OtherFocusReason);
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    ASSERT_EQ(FocusName(), QStringLiteral("FieldBoxes(1)"));
    dialogs.boxes.clear();
    dialogs.QueueAnswer(Answer::Ok);
    Run(QStringLiteral("mnuOptionsNext"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Enter a number less than 32,768"));
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(2)"));
    EXPECT_EQ(Window().PageEditor().State().CurrentRecord, 1);
}

// A message box that moves the focus to another box of the window while it is open, as a real
// one moves it out of the window and back.
class FocusMovingDialogs : public ScriptedDialogs {
public:
    Answer MessageBox(const QString &text, BoxStyle style, const QString &title) override
    {
        if (elsewhere)
            elsewhere->setFocus(Qt::TabFocusReason);
        return ScriptedDialogs::MessageBox(text, style, title);
    }
    QWidget *elsewhere = nullptr;
};

TEST_F(FocusTest, WholeNumberCheckNeverRunsAgainWhileItsOwnBoxIsOpen)
{
    FocusMovingDialogs moving;
    Form1 window(&moving, &files);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    moving.elsewhere = window.findChild<QWidget *>(QStringLiteral("FieldBoxes(0)"));
    auto *six = window.findChild<QWidget *>(QStringLiteral("FieldBoxes(6)"));
    six->setFocus(Qt::OtherFocusReason);
    window.SetFieldText(Box::Number, QStringLiteral("50000"));
    moving.QueueAnswer(Answer::Ok);
    QTest::keyClick(six, Qt::Key_Tab);
    EXPECT_EQ(moving.boxes.size(), 1u);
    QWidget *focus = QApplication::focusWidget();
    EXPECT_EQ(focus ? focus->objectName() : QString(), QStringLiteral("FieldBoxes(2)"));
}

TEST_F(FocusTest, MenusTakingTheFocusRunNoCheck)
{
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    Box(1)->setFocus(Qt::OtherFocusReason);
    dialogs.boxes.clear();
    std::vector<Qt::FocusReason> lost;
    QObject listener;  // goes before `lost` does
    QObject::connect(qobject_cast<FieldLineEdit *>(Box(1)), &FieldLineEdit::focusLost, &listener,
                     [&lost](int, Qt::FocusReason reason) { lost.push_back(reason); });
    auto *menu = Find<QMenu>(QStringLiteral("mnuOptions"));
    menu->popup(Window().mapToGlobal(QPoint(10, 10)));
    ASSERT_COMES(!lost.empty());
    EXPECT_EQ(lost, std::vector<Qt::FocusReason>{Qt::PopupFocusReason}) << "the menu takes the keyboard";
    menu->hide();
    ASSERT_COMES(!menu->isVisible());
    EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(1)"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FocusTest, NoButtonAnswersEnterOrEscapeUnlessItHasTheFocus)
{
    for (QPushButton *button : Window().findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    OpenPages(2);
    Run(QStringLiteral("Command2"));  // a panel shown, its buttons in reach
    for (int i = 0; i < FieldBoxCount; ++i) {
        if (i == Box::Owned)
            continue;
        Box(i)->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(Box(i), Qt::Key_Return);
        QTest::keyClick(Box(i), Qt::Key_Enter);
        QTest::keyClick(Box(i), Qt::Key_Escape);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_TRUE(Find(QStringLiteral("Picture3"))->isVisible());
    EXPECT_FALSE(Find(QStringLiteral("Picture1"))->isVisible());
    EXPECT_EQ(Window().PageEditor().State().CurrentRecord, 1);

    // Enter clicks the button that has the focus.
    Find(QStringLiteral("NextRecord"))->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(Find(QStringLiteral("NextRecord")), Qt::Key_Return);
    EXPECT_EQ(Window().PageEditor().State().CurrentRecord, 2);
    Find(QStringLiteral("Command10"))->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(Find(QStringLiteral("Command10")), Qt::Key_Escape);
    EXPECT_TRUE(Find(QStringLiteral("Picture3"))->isVisible());
    QTest::keyClick(Find(QStringLiteral("Command10")), Qt::Key_Enter);
    EXPECT_FALSE(Find(QStringLiteral("Picture3"))->isVisible());
}

TEST_F(FocusTest, TypedTextStopsAtTheLimitButTheProgramsTextIsWhole)
{
    const QString forty(40, u'x');
    struct Case {
        int box;
        int limit;  // 0: none
    };
    for (Case c : {Case{0, 15}, Case{1, 15}, Case{3, 15}, Case{2, 0}, Case{4, 0}, Case{5, 0}}) {
        SCOPED_TRACE(c.box);
        Box(c.box)->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(Box(c.box), forty);
        EXPECT_EQ(Window().FieldText(c.box), c.limit ? forty.left(c.limit) : forty);

        // Text the program sets is not cut; the user can shorten it but not lengthen it.
        Window().SetFieldText(c.box, forty);
        EXPECT_EQ(Window().FieldText(c.box), forty);
        Line(c.box)->end(false);
        QTest::keyClick(Box(c.box), Qt::Key_Backspace);
        QTest::keyClicks(Box(c.box), QStringLiteral("12"));
        EXPECT_EQ(Window().FieldText(c.box), c.limit ? forty.left(39) : forty.left(39) + "12");
    }
}

TEST_F(FocusTest, PastingKeepsWhatFits)
{
    QApplication::clipboard()->setText(QStringLiteral("ABCDEFGHIJ"));
    Box(1)->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(Box(1), QStringLiteral("123"));
    Line(1)->paste();
    Line(1)->paste();
    EXPECT_EQ(Window().FieldText(1), QStringLiteral("123ABCDEFGHIJAB"));
    Line(1)->paste();
    EXPECT_EQ(Window().FieldText(1), QStringLiteral("123ABCDEFGHIJAB"));

    QApplication::clipboard()->setText(QStringLiteral("line one\r\nline two"));
    Box(6)->setFocus(Qt::OtherFocusReason);
    Owned()->paste();
    EXPECT_EQ(Window().FieldText(6), QStringLiteral("line one\r\nline two"));
}

TEST_F(FocusTest, BoxSixTakesLineBreaksAsCrLfCountingTwo)
{
    Box(6)->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(Box(6), QStringLiteral("ab"));
    QTest::keyClick(Owned(), Qt::Key_Return);
    QTest::keyClicks(Box(6), QStringLiteral("cd"));
    EXPECT_EQ(Window().FieldText(6), QStringLiteral("ab\r\ncd"));
    EXPECT_EQ(Owned()->document()->blockCount(), 2);

    // 47 characters and a break make 49: one more character fits, a second break does not.
    Window().SetFieldText(6, QString());
    QTest::keyClicks(Box(6), QString(47, u'x'));
    QTest::keyClick(Owned(), Qt::Key_Return);
    QTest::keyClick(Owned(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(Box(6), QStringLiteral("yz"));
    EXPECT_EQ(Window().FieldText(6), QString(47, u'x') + QStringLiteral("\r\ny"));
    EXPECT_EQ(StoredLength(Owned()->toPlainText()), 50);

    // What the program sets shows "\r\n" as one break and reads back the same, whatever its length.
    const QString set = QStringLiteral("first\r\nsecond\r\n") + QString(60, u'z');
    Window().SetFieldText(6, set);
    EXPECT_EQ(Owned()->document()->blockCount(), 3);
    EXPECT_EQ(Window().FieldText(6), set);
}

TEST_F(FocusTest, BoxSixIsOneLineHighWithNoScrollBars)
{
    EXPECT_EQ(Owned()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Owned()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Owned()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(Owned()->tabChangesFocus());
    EXPECT_GE(Owned()->height(), Owned()->fontMetrics().height());
}

}  // namespace
}  // namespace tallimor::testing
