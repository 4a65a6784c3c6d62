// The holding calculations and the copying of their results.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"

namespace tallimor::testing {
namespace {

using Calculations = EditorTest;

// The one text every failed calculation shows, whatever stopped it: an empty or unreadable box, a
// purchase price of 0, or a number beyond float64.
const QString Missing =
    QStringLiteral("You must fill out the entire Details section before you can use this function.");

// The two buttons and the two menu entries. The menu entries take their amount from box 0 where
// the buttons use box 6.
enum class Command { Total, Profit, MenuTotal, MenuProfit };

// Lets the single case table drive all four editor entry points through one loop.
void RunCommand(Editor &editor, Command command)
{
    switch (command) {
    case Command::Total:
        editor.CalculateTotal();
        break;
    case Command::Profit:
        editor.CalculateProfit();
        break;
    case Command::MenuTotal:
        editor.MenuCalculateTotal();
        break;
    case Command::MenuProfit:
        editor.MenuCalculateProfit();
        break;
    }
}

// Picks which label a command should fill; the other label must keep its seeded text.
bool WritesTotal(Command command)
{
    return command == Command::Total || command == Command::MenuTotal;
}

// The figures follow the case table. 1000 owned at 10 bought and 15 now gives a total of 1500 and
// a profit of 500. 250 at 8 and 6 gives 187.5 and -62.5. Box 0's 200 gives 300 and 100.
// "$1,000.00", "1,500" and "(2)" are read as 1000, 1500 and -2, giving a total of -3.
TEST_F(Calculations, FiguresOrTheOneMessage)
{
    // Boxes are named by their index in view.fields. A null figure means the message is expected
    // instead of a result.
    struct Case {
        Command command;
        const char *purchase;  // box 1
        const char *recent;    // box 3
        const char *owned;     // box 6
        const char *profit;    // box 0
        const char *figure;    // nullptr: the message
    };
    const Case cases[] = {
        {Command::Total, "10", "15", "1000", "", "1500"},
        {Command::Profit, "10", "15", "1000", "", "500"},
        {Command::Total, "8", "6", "250", "", "187.5"},
        {Command::Profit, "8", "6", "250", "", "-62.5"},
        {Command::MenuTotal, "10", "15", "", "200", "300"},
        {Command::MenuProfit, "10", "15", "", "200", "100"},
        {Command::Total, "$1,000.00", "1,500", "(2)", "", "-3"},
        // Purchase price 0, with a recent price of 0 and of something else.
        {Command::Total, "0", "0", "1000", "200", nullptr},
        {Command::Profit, "0", "0", "1000", "200", nullptr},
        {Command::MenuTotal, "0", "0", "1000", "200", nullptr},
        {Command::MenuProfit, "0", "0", "1000", "200", nullptr},
        {Command::Total, "0", "15", "1000", "200", nullptr},
        {Command::Profit, "0", "15", "1000", "200", nullptr},
        {Command::MenuTotal, "0", "15", "1000", "200", nullptr},
        {Command::MenuProfit, "0", "15", "1000", "200", nullptr},
        // An empty box 6 stops the buttons; an empty box 0 the menu entries.
        {Command::Total, "10", "15", "", "200", nullptr},
        {Command::Profit, "10", "15", "", "200", nullptr},
        {Command::MenuTotal, "10", "15", "1000", "", nullptr},
        {Command::MenuProfit, "10", "15", "1000", "", nullptr},
        {Command::Total, "", "15", "1000", "", nullptr},
        {Command::Profit, "10", "abc", "1000", "", nullptr},
        // Beyond float64, in a box or in the figure.
        {Command::Profit, "10", "1E+400", "1000", "", nullptr},
        {Command::Total, "1E-300", "1E+300", "1E+300", "", nullptr},
        {Command::Profit, "1E-300", "1E+300", "1E+300", "", nullptr},
        {Command::MenuTotal, "1E-300", "1E+300", "", "1E+300", nullptr},
        {Command::Total, "-1E+308", "1E+308", "1", "", nullptr},
    };
    // The boxes and labels are reset on each pass, so no case depends on the one before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.command) << " " << c.purchase << " " << c.recent << " "
                                          << c.owned << " " << c.profit);
        // Seven boxes in index order: 0 profit, 1 purchase, 3 recent, 4 a marker text, 6 owned.
        // Boxes 2 and 5 stay empty. Box 4 is Box::Total, checked later to see whether a command
        // wrote into it.
        view.fields = {QString::fromLatin1(c.profit), QString::fromLatin1(c.purchase), QString(),
                       QString::fromLatin1(c.recent), QStringLiteral("box 4"),         QString(),
                       QString::fromLatin1(c.owned)};
        // Seeding both labels lets the checks tell a label left alone from one overwritten.
        view.total = QStringLiteral("before total");
        view.profit = QStringLiteral("before profit");
        dialogs.boxes.clear();
        // The dialog stub gets an answer only when a message box is expected to need one.
        if (!c.figure)
            dialogs.QueueAnswer(Answer::Ok);

        RunCommand(editor, c.command);

        if (!c.figure) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, Missing);
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Information);
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Error"));
            // A failure changes neither label nor box 4.
            EXPECT_EQ(view.total, QStringLiteral("before total"));
            EXPECT_EQ(view.profit, QStringLiteral("before profit"));
            EXPECT_EQ(Box(Box::Total), QStringLiteral("box 4"));
            continue;
        }
        const QString figure = QString::fromLatin1(c.figure);
        EXPECT_TRUE(dialogs.boxes.empty());
        // On success the command's own label holds the figure and the other label keeps its seed.
        EXPECT_EQ(WritesTotal(c.command) ? view.total : view.profit, figure);
        EXPECT_EQ(WritesTotal(c.command) ? view.profit : view.total,
                  WritesTotal(c.command) ? QStringLiteral("before profit") : QStringLiteral("before total"));
        // Only the menu total also copies its figure into box 4. Every other command leaves the
        // marker.
        EXPECT_EQ(Box(Box::Total), c.command == Command::MenuTotal ? figure : QStringLiteral("box 4"));
    }
    // No file is loaded here, and none of the calculations writes to the file.
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);
}

// The labels keep 1500 and 500 across a failed total and a move to page 2, and the file bytes show
// that the texts typed on page 1 were not stored. The copies then go into page 2 alone.
TEST_F(Calculations, FiguresStayAcrossAFailureAndOtherPagesAndCopyIntoThem)
{
    Load(PageFileBytes(2));
    Type(Box::Purchase, QStringLiteral("10"));
    Type(Box::Recent, QStringLiteral("15"));
    Type(Box::Owned, QStringLiteral("1000"));
    editor.CalculateTotal();
    editor.CalculateProfit();
    Type(Box::Purchase, QStringLiteral("0"));
    dialogs.QueueAnswer(Answer::Ok);
    editor.CalculateTotal();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, Missing);
    EXPECT_EQ(view.total, QStringLiteral("1500"));
    EXPECT_EQ(view.profit, QStringLiteral("500"));

    Type(Box::Purchase, QStringLiteral("Q1"));
    Type(Box::Recent, QStringLiteral("R1"));
    Type(Box::Owned, QStringLiteral("O1"));
    editor.NextPage();
    EXPECT_EQ(view.total, QStringLiteral("1500"));
    EXPECT_EQ(view.profit, QStringLiteral("500"));
    EXPECT_EQ(FileBytes(), PageFileBytes(2));

    view.copyPanelShown = true;
    // CopyResults hides the copy panel, stores the total label as the page's number TotalAmount
    // and stores the profit label as fixed-width ProfitText.
    editor.CopyResults();
    EXPECT_FALSE(view.copyPanelShown);
    EXPECT_EQ(StoredPage(2).TotalAmount, 1500.0);
    EXPECT_EQ(StoredPage(2).ProfitText, StoreFixed(QStringLiteral("500"), ShortTextWidth));

    // The total goes into the page's OwnedText, and page 1's record stays byte-for-byte as it was.
    editor.CopyTotalToDetails();
    EXPECT_EQ(StoredPage(2).OwnedText, StoreFixed(QStringLiteral("1500"), OwnedTextWidth));
    EXPECT_EQ(RecordBytes(FileBytes(), 1), EncodeRecord(NumberedPage(1)));
}

// Before any calculation both labels show "0" after the copy, so the page stores a total of 0 and
// a profit of "0".
TEST_F(Calculations, CopiesBeforeAnyCalculationTakeTheLabelsZero)
{
    Load(PageFileBytes(1));
    editor.CopyResults();
    EXPECT_EQ(Box(Box::Total), QStringLiteral("0"));
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("0"));
    EXPECT_EQ(StoredPage(1).TotalAmount, 0.0);
    EXPECT_EQ(StoredPage(1).ProfitText, StoreFixed(QStringLiteral("0"), ShortTextWidth));

    editor.CopyTotalToDetails();
    EXPECT_EQ(Box(Box::Owned), QStringLiteral("0"));
    EXPECT_EQ(StoredPage(1).OwnedText, StoreFixed(QStringLiteral("0"), OwnedTextWidth));
}

// The stored profit is cut to its field, here 15 characters, and reading the page back after
// moving away and returning shows the cut text.
TEST_F(Calculations, ALongProfitIsStoredCutToItsFieldAndShownCut)
{
    Load(PageFileBytes(2));
    view.profit = QStringLiteral("-123456.789012345678");
    editor.CopyResults();
    EXPECT_EQ(StoredPage(1).ProfitText, QStringLiteral("-123456.7890123"));
    editor.NextPage();
    editor.PreviousPage();
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("-123456.7890123"));
}

// With no file open, the calculations and the copy into box 6 still update the boxes. No message
// is shown and no file is opened.
TEST_F(Calculations, WithNoFileOpenCalculationsWorkAndCopiesStoreNothing)
{
    view.fields[Box::Purchase] = QStringLiteral("8");
    view.fields[Box::Recent] = QStringLiteral("6");
    view.fields[Box::Owned] = QStringLiteral("250");
    editor.CalculateTotal();
    editor.CalculateProfit();
    editor.CopyResults();
    editor.CopyTotalToDetails();
    EXPECT_EQ(Box(Box::Total), QStringLiteral("187.5"));
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("-62.5"));
    EXPECT_EQ(Box(Box::Owned), QStringLiteral("187.5"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(fs.Calls(Op::Open), 0);
}

}  // namespace
}  // namespace tallimor::testing
