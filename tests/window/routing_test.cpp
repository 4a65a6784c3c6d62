// Every button and menu entry runs exactly its command, or shows or hides its panel, on a
// real page file of three pages.
#include "tests/window/window_fixture.h"

#include "conversions/conversions.h"
#include "store/page_record.h"

#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <functional>

namespace tallimor::testing {
namespace {

// Route holds functions that take a RoutingTest, and RoutingTest needs Route complete for
// WithParamInterface. Hence this declaration first.
class RoutingTest;

// One parameter of the routing test: which control to trigger, how to prepare, what to check,
// whether the page file must change, and which panels are left shown.
struct Route {
    // The object name Run triggers. It also becomes the test's name, so each control appears once
    // in the table.
    const char *control;
    std::function<void(RoutingTest &)> setup;  // before the click or choice; may be empty
    // Called unconditionally after the click, so it must be set.
    std::function<void(RoutingTest &)> check;
    bool writes;              // whether the page file changes
    // Compared with ShownPanels, so it is listed in Picture1, Picture2, Picture3 order.
    QStringList panelsAfter;  // the panels shown afterwards
};

class RoutingTest : public WindowTest, public ::testing::WithParamInterface<Route> {
public:
    // The page file named PAGES in the fixture's directory.
    QString PagesPath() { return dir.File(QStringLiteral("PAGES")); }
    // n counts from 1. Page 2 is decoded from the bytes starting at RecordLength.
    PageRecord Page(int n)
    {
        QByteArray bytes = ReadBytes(PagesPath());
        EXPECT_GE(bytes.size(), n * RecordLength);
        // The EXPECT above records the failure. A default record is returned instead of reading
        // past the end.
        if (bytes.size() < n * RecordLength)
            return {};
        return DecodeRecord(bytes.constData() + (n - 1) * RecordLength);
    }
    const EditorState &State() { return Window().PageEditor().State(); }
    // Types the texts into the boxes through the window, in the order given.
    void Fill(std::initializer_list<std::pair<int, const char *>> boxes)
    {
        for (const auto &[index, text] : boxes)
            Window().SetFieldText(index, QLatin1String(text));
    }
    // The panels that are currently visible, in a fixed order.
    QStringList ShownPanels()
    {
        QStringList shown;
        for (const char *name : {"Picture1", "Picture2", "Picture3"}) {
            if (Find(QLatin1String(name))->isVisible())
                shown << QLatin1String(name);
        }
        return shown;
    }
};

// Purchase 10, recent 15, owned 1000 and profit 200. The four calculation routes check their
// results against these inputs.
void Calculable(RoutingTest &t)
{
    t.Fill({{Box::Purchase, "10"}, {Box::Recent, "15"}, {Box::Owned, "1000"}, {Box::Profit, "200"}});
}

// No message box and no input prompt was recorded.
void NoMessage(RoutingTest &t)
{
    EXPECT_TRUE(t.dialogs.boxes.empty());
    EXPECT_TRUE(t.dialogs.prompts.empty());
}

// Also checks the Profit box, which the routes expect to read "P" followed by the page number.
void OnPage(RoutingTest &t, int page, int count)
{
    EXPECT_EQ(t.State().CurrentRecord, page);
    EXPECT_EQ(t.State().RecordCount, count);
    EXPECT_EQ(t.Window().FieldText(Box::Profit), QStringLiteral("P%1").arg(page));
    NoMessage(t);
}

// Shows the panel directly, without the control that normally opens it, so a Yes or No route
// starts with its panel up.
void Show(RoutingTest &t, const char *panel)
{
    t.Find(QLatin1String(panel))->show();
}

// Exactly one prompt with this text. File number 0 shows that the empty answer opened nothing.
std::function<void(RoutingTest &)> Prompted(const QString &prompt)
{
    return [prompt](RoutingTest &t) {
        ASSERT_EQ(t.dialogs.prompts.size(), 1u);
        EXPECT_EQ(t.dialogs.prompts[0].prompt, prompt);
        EXPECT_EQ(t.State().FileNumber, 0) << "the prompt was cancelled";
    };
}

// Queues an empty answer for the next prompt. RunsItsCommand fails if it is left unused.
void CancelPrompt(RoutingTest &t)
{
    t.dialogs.QueueInput(QString());
}

// Page 1 on disk holds the 9.99 that ChangePurchase typed, and the editor is still on page 1.
void SavedPurchase(RoutingTest &t)
{
    EXPECT_EQ(TrimBoth(t.Page(1).PurchaseText), QStringLiteral("9.99"));
    EXPECT_EQ(t.State().CurrentRecord, 1);
    NoMessage(t);
}

void ChangePurchase(RoutingTest &t)
{
    t.Fill({{Box::Purchase, "9.99"}});
}

// Checks that nothing happened: no message, still on page 1, and the program still running.
void NothingRuns(RoutingTest &t)
{
    NoMessage(t);
    EXPECT_EQ(t.State().CurrentRecord, 1);
    EXPECT_FALSE(t.Window().ProgramEnded());
}

// One entry per button and menu entry. Each runs as its own test on a fresh three-page file.
const Route kRoutes[] = {
    {"Command1",
     Calculable,
     [](RoutingTest &t) {
         EXPECT_EQ(t.Window().TotalResult(), QStringLiteral("1500"));
         EXPECT_EQ(t.Window().ProfitResult(), QStringLiteral("0"));
         // The Total box keeps the text page 1 opened with, the same text the mnuOptionsSaveR
         // route checks as untouched.
         EXPECT_EQ(t.Window().FieldText(Box::Total), QStringLiteral("$1.25"));
         NoMessage(t);
     },
     false,
     {}},
    {"Command3",
     Calculable,
     [](RoutingTest &t) {
         EXPECT_EQ(t.Window().ProfitResult(), QStringLiteral("500"));
         EXPECT_EQ(t.Window().TotalResult(), QStringLiteral("0"));
         NoMessage(t);
     },
     false,
     {}},
    {"mnuOptionsCalculateTotal",
     Calculable,
     [](RoutingTest &t) {
         // From the same inputs, this menu entry gives 300 and also writes it into the Total box.
         // Command1 gives 1500 and leaves the box alone.
         EXPECT_EQ(t.Window().TotalResult(), QStringLiteral("300"));
         EXPECT_EQ(t.Window().FieldText(Box::Total), QStringLiteral("300"));
         NoMessage(t);
     },
     false,
     {}},
    {"mnuOptionsCalculateProfit",
     Calculable,
     [](RoutingTest &t) {
         // From the same inputs this entry gives 100, where Command3 gives 500.
         EXPECT_EQ(t.Window().ProfitResult(), QStringLiteral("100"));
         EXPECT_EQ(t.Window().TotalResult(), QStringLiteral("0"));
         NoMessage(t);
     },
     false,
     {}},
    {"NextRecord", {}, [](RoutingTest &t) { OnPage(t, 2, 3); }, false, {}},
    {"mnuOptionsNext", {}, [](RoutingTest &t) { OnPage(t, 2, 3); }, false, {}},
    {"PreviousRecord",
     [](RoutingTest &t) { t.Window().PageEditor().NextPage(); },
     [](RoutingTest &t) { OnPage(t, 1, 3); },
     false,
     {}},
    {"mnuOptionsPrevious",
     [](RoutingTest &t) { t.Window().PageEditor().NextPage(); },
     [](RoutingTest &t) { OnPage(t, 1, 3); },
     false,
     {}},
    {"AddRecord",
     {},
     [](RoutingTest &t) {
         // Add appends exactly one record to the three and moves to it.
         EXPECT_EQ(t.State().CurrentRecord, 4);
         EXPECT_EQ(ReadBytes(t.PagesPath()).size(), 4 * RecordLength);
         NoMessage(t);
     },
     true,
     {}},
    {"mnuOptionsAdd",
     {},
     [](RoutingTest &t) {
         EXPECT_EQ(t.State().CurrentRecord, 4);
         EXPECT_EQ(ReadBytes(t.PagesPath()).size(), 4 * RecordLength);
         NoMessage(t);
     },
     true,
     {}},
    {"DeleteRecord", {}, NothingRuns, false, {"Picture1"}},
    {"mnuOptionsDelete", {}, NothingRuns, false, {"Picture1"}},
    {"Command5",
     [](RoutingTest &t) { Show(t, "Picture1"); },
     [](RoutingTest &t) {
         // Yes on the delete panel removes page 1, the current page. The file drops to two
         // records, and the former page 2 is shown.
         EXPECT_EQ(ReadBytes(t.PagesPath()).size(), 2 * RecordLength);
         EXPECT_EQ(t.State().RecordCount, 2);
         EXPECT_EQ(t.Window().FieldText(Box::Profit), QStringLiteral("P2"));
         NoMessage(t);
     },
     true,
     {}},
    {"Command6", [](RoutingTest &t) { Show(t, "Picture1"); }, NothingRuns, false, {}},
    {"OpenFile", CancelPrompt, Prompted(PromptOpen), false, {}},
    {"mnuFileOpen", CancelPrompt, Prompted(PromptOpen), false, {}},
    {"mnuFileNew", CancelPrompt, Prompted(PromptCreate), false, {}},
    {"mnuOptionsOpen", CancelPrompt, Prompted(PromptCreateOrOpen), false, {}},
    {"Command4", ChangePurchase, SavedPurchase, true, {}},
    {"mnuFileSave", ChangePurchase, SavedPurchase, true, {}},
    {"mnuOptionsSave", ChangePurchase, SavedPurchase, true, {}},
    {"Command2", ChangePurchase, NothingRuns, false, {"Picture3"}},
    {"Command9",
     [](RoutingTest &t) {
         t.Window().SetTotalResult(QStringLiteral("1500"));
         t.Window().SetProfitResult(QStringLiteral("500"));
         Show(t, "Picture3");
     },
     [](RoutingTest &t) {
         // Yes on the copy panel copies both results into the boxes and saves page 1. The total is
         // stored as a number and the profit as text.
         EXPECT_EQ(t.Window().FieldText(Box::Total), QStringLiteral("1500"));
         EXPECT_EQ(t.Window().FieldText(Box::Profit), QStringLiteral("500"));
         EXPECT_EQ(t.Page(1).TotalAmount, 1500.0);
         EXPECT_EQ(TrimBoth(t.Page(1).ProfitText), QStringLiteral("500"));
         NoMessage(t);
     },
     true,
     {}},
    {"Command10", [](RoutingTest &t) { Show(t, "Picture3"); }, NothingRuns, false, {}},
    {"mnuFileExit", ChangePurchase, NothingRuns, false, {"Picture2"}},
    {"Command7", [](RoutingTest &t) { Show(t, "Picture2"); }, NothingRuns, false, {}},
    {"Command8",
     [](RoutingTest &t) {
         ChangePurchase(t);
         Show(t, "Picture2");
     },
     [](RoutingTest &t) {
         // Yes on the exit panel ends the program and hides the window. The purchase typed in
         // setup is not saved, since the route expects no write.
         EXPECT_TRUE(t.Window().ProgramEnded());
         EXPECT_FALSE(t.Window().isVisible());
         NoMessage(t);
     },
     false,
     {}},
    {"mnuOptionsSaveR",
     [](RoutingTest &t) { t.Window().SetTotalResult(QStringLiteral("777")); },
     [](RoutingTest &t) {
         // The total result goes into the Owned box and is saved to page 1.
         EXPECT_EQ(t.Window().FieldText(Box::Owned), QStringLiteral("777"));
         EXPECT_EQ(TrimBoth(t.Page(1).OwnedText), QStringLiteral("777"));
         EXPECT_EQ(t.Window().FieldText(Box::Total), QStringLiteral("$1.25")) << "box 4 untouched";
         NoMessage(t);
     },
     true,
     {}},
    {"mnuInstructions",
     [](RoutingTest &t) { t.dialogs.QueueAnswer(Answer::Ok); },
     [](RoutingTest &t) {
         // The Ok answer queued in setup is consumed by this single box.
         ASSERT_EQ(t.dialogs.boxes.size(), 1u);
         EXPECT_EQ(t.dialogs.boxes[0].title, QStringLiteral("Instructions..."));
         EXPECT_EQ(t.dialogs.boxes[0].style, Buttons::Ok | Icon::Information);
     },
     false,
     {}},
};

// The order matters: open three pages, run the setup, snapshot the file, trigger the control, then
// check. A setup that writes does not count as the route writing.
TEST_P(RoutingTest, RunsItsCommand)
{
    const Route &route = GetParam();
    OpenPages(3);
    if (route.setup)
        route.setup(*this);
    const QByteArray before = ReadBytes(PagesPath());
    Run(QLatin1String(route.control));
    route.check(*this);
    // Any byte difference counts as a write.
    EXPECT_EQ(ReadBytes(PagesPath()) != before, route.writes);
    EXPECT_EQ(ShownPanels(), route.panelsAfter);
    // A route that queued an answer and never prompted fails here.
    EXPECT_EQ(dialogs.UnusedInputs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryControl, RoutingTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route> &info) {
                             // Each instance is named after its control.
                             return std::string(info.param.control);
                         });

class WindowEventsTest : public WindowTest {};

// Closing by the window's close discards edits silently and does not ask.
TEST_F(WindowEventsTest, ClosingTheWindowEndsTheProgramWithNothingSaved)
{
    OpenPages(2);
    const QByteArray before = ReadBytes(dir.File(QStringLiteral("PAGES")));
    Window().SetFieldText(Box::Purchase, QStringLiteral("changed"));
    // Not even the whole-number check speaks when the window goes with the focus in a box.
    Box(Box::Purchase)->setFocus(Qt::OtherFocusReason);
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    bool ended = false;
    // Records the programEnded signal itself, apart from the ProgramEnded flag.
    QObject::connect(&Window(), &Form1::programEnded, [&ended] { ended = true; });
    // true means the close was accepted.
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(Window().ProgramEnded());
    EXPECT_TRUE(dialogs.boxes.empty()) << "no question";
    // The edited purchase was not saved.
    EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("PAGES"))), before);
}

TEST_F(WindowEventsTest, ExitPanelYesEndsTheProgramOnce)
{
    int ended = 0;
    QObject::connect(&Window(), &Form1::programEnded, [&ended] { ++ended; });
    // A value placed in Number while the focus is in another box.
    Window().SetFieldText(Box::Number, QStringLiteral("40000"));
    Box(Box::Recent)->setFocus(Qt::OtherFocusReason);
    Run(QStringLiteral("mnuFileExit"));
    QTest::keyClick(&Window(), Qt::Key_Y, Qt::AltModifier);  // the focus stays in the box
    ASSERT_COMES(ended > 0);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(dialogs.boxes.empty()) << "no further question";
    // Closing after the program has ended does not emit programEnded a second time.
    Window().close();
    EXPECT_EQ(ended, 1);
}

TEST_F(WindowEventsTest, ButtonsAndMenuEntriesWorkWhileAPanelIsShown)
{
    // "Next Stock" while the delete panel is shown moves on; "Yes" then deletes that page.
    OpenPages(3);
    Run(QStringLiteral("DeleteRecord"));
    // Next Stock runs even while the delete panel covers the frame.
    Run(QStringLiteral("NextRecord"));
    EXPECT_EQ(Window().PageEditor().State().CurrentRecord, 2);
    // Yes deletes the page now current, page 2, and page 3's text is shown.
    Run(QStringLiteral("Command5"));
    EXPECT_EQ(Window().PageEditor().State().RecordCount, 2);
    EXPECT_EQ(Window().FieldText(Box::Profit), QStringLiteral("P3"));
}

TEST_F(WindowEventsTest, InstructionsText)
{
    // The paragraphs are separated by "\n\r\n\r", a line feed before each carriage return. The
    // comparison is exact, character for character.
    const QString expected = QStringLiteral(
        "Fill in the entire Details section with information about the stock you own. From the Options "
        "section, or the Options menu, make a choice to one of the following options:\n\r\n\r"
        "Calculate Total owned in stock will calculate the total amount of money you now own in stock "
        "based on the information you entered in the Details section.\n\r\n\r"
        "Calculate Profit since purchase will calculate the amount of money earned or losed based on "
        "the information you entered in the Details section.\n\r\n\r"
        "Next Stock will move forward in the Stocks you have created. But before using this option, "
        "you must Add Stock.\n\r\n\r"
        "Previous Stock will move backward in the Stocks you have created.\n\r\n\r"
        "Add Stock will create another Stock page where you list and calculate information.\n\r\n\r"
        "Delete Stock will remove the present Stock page.\n\r\n\r"
        "Open File will give you the option to either create a new Stock file, or open an existing "
        "one.\n\r\n\r"
        "Save File will save the information you have provided for later use. If you wish to "
        "retrieve your Stock file at a later date, use Open File.");
    // The answer is queued before the box is shown.
    dialogs.QueueAnswer(Answer::Ok);
    Window().ShowInstructions();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, expected);
    EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Information);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Instructions..."));
}

}  // namespace
}  // namespace tallimor::testing

namespace tallimor::testing {
namespace {

TEST_F(WindowEventsTest, AccessKeysClickTheirButtons)
{
    OpenPages(2);
    // A button clicked by its access key shows the press first, and is clicked after.
    const EditorState &state = Window().PageEditor().State();
    // Alt+A matches "&Add Stock".
    QTest::keyClick(&Window(), Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(state.RecordCount, 2) << "Add Stock ran before its press was shown";
    ASSERT_COMES(state.RecordCount == 3);
    // Alt+D matches "&Delete Stock". Its effect is to show the delete panel.
    QTest::keyClick(&Window(), Qt::Key_D, Qt::AltModifier);
    EXPECT_FALSE(Find(QStringLiteral("Picture1"))->isVisible())
        << "Delete Stock ran before its press was shown";
    ASSERT_COMES(Find(QStringLiteral("Picture1"))->isVisible());
    // Alt+Y reaches "&Yes" on the delete panel, the only Yes on a shown panel at this point.
    QTest::keyClick(&Window(), Qt::Key_Y, Qt::AltModifier);
    EXPECT_EQ(state.RecordCount, 3) << "Yes on the delete panel ran before its press was shown";
    ASSERT_COMES(state.RecordCount == 2);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowEventsTest, CenterAndShowCentresTheWholeWindowOnTheScreen)
{
    Form1 fresh(&dialogs, &files);
    fresh.CenterAndShow();
    ASSERT_TRUE(fresh.isVisible());
    const QRect screen = fresh.screen()->geometry();
    // frameGeometry includes the title bar and borders, so the whole window is centred. The
    // tolerance of one pixel covers rounding on odd sizes.
    const QRect outer = fresh.frameGeometry();
    EXPECT_LE(std::abs(outer.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(outer.center().y() - screen.center().y()), 1);
}

}  // namespace
}  // namespace tallimor::testing
