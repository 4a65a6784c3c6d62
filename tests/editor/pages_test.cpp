// Showing, capturing and saving pages, moving through them and adding them.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>

namespace tallimor::testing {
namespace {

using Pages = EditorTest;

// Boxes holding something before an empty file is loaded, a number too big for box 2 among them.
void FillBoxes(FakeView &view)
{
    // Every one of the seven boxes holds text, so a load that left any box as it was would fail
    // the per-box check in the test below.
    view.fields = {QStringLiteral("old"),      QStringLiteral("1"),     QStringLiteral("40000"),
                   QStringLiteral("3"),        QStringLiteral("$9.00"), QStringLiteral("1/2/2000"),
                   QStringLiteral("old owned")};
}

TEST_F(Pages, EmptyFileGetsOneEmptyPageAndNothingTheBoxesHeld)
{
    // The files hold 0, 50 and 108 filler bytes. Each, the empty one included, is expected to end
    // as the bytes of exactly one encoded empty page, so none of the filler is kept.
    for (int tail : {0, 50, 108}) {
        SCOPED_TRACE(tail);
        FillBoxes(view);
        // Each length gets its own file name, and CloseAll at the end of the pass lets go of it
        // before the next file is loaded.
        const QString name = QStringLiteral("E%1.DAT").arg(tail);
        Load(QByteArray(tail, 'x'), name);

        EXPECT_EQ(FileBytes(name), EncodeRecord(EmptyPage()));
        for (int box = 0; box < FieldBoxCount; ++box)
            EXPECT_EQ(Box(box), QString()) << box;
        // The caption pads both counts with a leading blank, as in "E0.DAT: Stock  1 of  1".
        EXPECT_EQ(view.caption, name + QStringLiteral(": Stock  1 of  1"));
        EXPECT_EQ(editor.State().RecordCount, 1);
        EXPECT_EQ(editor.State().CurrentRecord, 1);
        // No box appears, not even a refusal of the too-large number: the boxes are emptied, not
        // captured and checked.
        EXPECT_TRUE(dialogs.boxes.empty());
        files.CloseAll();
    }
}

TEST_F(Pages, LoadingShowsPageOneWithCaptionAndFocus)
{
    Load(PageFileBytes(3));
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  3"));
    EXPECT_EQ(view.focus, Box::Profit);
    // Right after loading, the snapshot matches the buffer, so the page does not count as changed
    // and leaving it writes nothing.
    EXPECT_EQ(editor.State().Snapshot, editor.State().Buffer);
    EXPECT_EQ(FileBytes(), PageFileBytes(3));
}

TEST_F(Pages, MovingAtTheEndsSaysSoAndShowsThePageAgainFromTheFile)
{
    struct Case {
        bool next;
        int from;
        int to;
        const char *message;  // nullptr: no message
    };
    // A move past either end keeps the page (from equals to) and raises the message; a move inside
    // the file goes one page and raises none.
    const Case cases[] = {
        {true, 3, 3, "There are no records greater than  3."},
        {false, 1, 1, "There are no records less than 1."},
        {true, 1, 2, nullptr},
        {false, 3, 2, nullptr},
    };
    // Changes page n behind the editor's back, so that only a fresh read shows it.
    auto changeBehind = [&](int n) {
        // This rewrites page n's record in place at byte (n - 1) * RecordLength; for n = 3 that is
        // the third record, starting at 2 * RecordLength.
        PageRecord page = NumberedPage(n);
        page.ProfitText = StoreFixed(QStringLiteral("fresh%1").arg(n), ShortTextWidth);
        QByteArray bytes = FileBytes();
        bytes.replace((n - 1) * RecordLength, RecordLength, EncodeRecord(page));
        WriteBytes(dir.File(PageFileName), bytes);
    };
    Load(PageFileBytes(3));
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.next << " from " << c.from);
        // The page is shown first, so the boxes hold the file's old text before it changes behind
        // the editor and cannot already show "freshN".
        editor.State().CurrentRecord = c.from;
        editor.ShowCurrentRecord();
        changeBehind(c.to);
        dialogs.boxes.clear();
        view.focus = -1;
        // An answer is queued only when a box is expected, because each box uses up one queued
        // answer.
        if (c.message)
            dialogs.QueueAnswer(Answer::Ok);

        c.next ? editor.NextPage() : editor.PreviousPage();

        EXPECT_EQ(editor.State().CurrentRecord, c.to);
        // "freshN" in the box proves the page is read again from the file, even at an end where
        // the page number stays the same.
        EXPECT_EQ(Box(Box::Profit), QStringLiteral("fresh%1").arg(c.to));
        EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  %1 of  3").arg(c.to));
        EXPECT_EQ(view.focus, Box::Profit);
        if (c.message) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok);
            EXPECT_EQ(dialogs.boxes[0].title, QString());
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
        }
    }
}

TEST_F(Pages, AddingOnPageTwoOfFiveSavesItAndAppendsPageSix)
{
    LoadOn(5, 2);
    Type(Box::Owned, QStringLiteral("changed"));
    // AddPage first saves the change typed on page 2, then appends an empty page and shows it as
    // the current one.
    editor.AddPage();

    const QByteArray file = FileBytes();
    ASSERT_EQ(file.size(), 6 * RecordLength);
    EXPECT_EQ(StoredPage(2).OwnedText, StoreFixed(QStringLiteral("changed"), OwnedTextWidth));
    EXPECT_EQ(RecordBytes(file, 6), EncodeRecord(EmptyPage()));
    // The other pages must come through byte for byte, so only page 2's record and the new sixth
    // record differ from the loaded file.
    for (int n : {1, 3, 4, 5})
        EXPECT_EQ(RecordBytes(file, n), EncodeRecord(NumberedPage(n))) << n;
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  6 of  6"));
    EXPECT_EQ(editor.State().CurrentRecord, 6);
    for (int box = 0; box < FieldBoxCount; ++box)
        EXPECT_EQ(Box(box), QString()) << box;
}

// Stored forms the boxes show otherwise, or cannot show at all.
TEST_F(Pages, PagesShowWhatTheBoxesCanAndAreNotWrittenMerelyForBeingShown)
{
    struct Case {
        const char *name;
        PageRecord page;
        int box;
        QString shown;
    };
    // Each case starts from page 1 with one field changed, so every other box on the page shows
    // its usual value.
    auto with = [](auto change) {
        PageRecord page = NumberedPage(1);
        change(page);
        return page;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An amount shows only when it is above 0 and finite, rounded to cents with thousands
    // separators: 1234.5678 shows as "$1,234.57". Zero, negative, NaN, infinite and too-large
    // amounts show an empty box, and so do dates outside the years 100 to 9999.
    const Case cases[] = {
        {"four decimals", with([](PageRecord &p) { p.TotalAmount = 1234.5678; }), Box::Total, "$1,234.57"},
        {"amount 0", with([](PageRecord &p) { p.TotalAmount = 0; }), Box::Total, ""},
        {"amount below 0", with([](PageRecord &p) { p.TotalAmount = -5; }), Box::Total, ""},
        {"amount NaN", with([=](PageRecord &p) { p.TotalAmount = nan; }), Box::Total, ""},
        {"amount infinite", with([=](PageRecord &p) { p.TotalAmount = inf; }), Box::Total, ""},
        {"amount -infinite", with([=](PageRecord &p) { p.TotalAmount = -inf; }), Box::Total, ""},
        {"amount beyond Amount", with([](PageRecord &p) { p.TotalAmount = 1e300; }), Box::Total, ""},
        {"number 0", with([](PageRecord &p) { p.Number = 0; }), Box::Number, ""},
        {"number below 0", with([](PageRecord &p) { p.Number = -3; }), Box::Number, ""},
        {"number 7", with([](PageRecord &p) { p.Number = 7; }), Box::Number, "7"},
        {"no date", with([](PageRecord &p) { p.DateSerial = NoDateSentinel; }), Box::Date, ""},
        {"date after 9999", with([](PageRecord &p) { p.DateSerial = 3'000'000; }), Box::Date, ""},
        {"date before 100", with([](PageRecord &p) { p.DateSerial = -700'000; }), Box::Date, ""},
        {"date lowest", with([](PageRecord &p) { p.DateSerial = std::numeric_limits<std::int32_t>::min(); }),
         Box::Date, ""},
        {"leading blanks", with([](PageRecord &p) { p.ProfitText = StoreFixed(QStringLiteral("  x"), 15); }),
         Box::Profit, "x"},
    };
    QByteArray bytes;
    for (const Case &c : cases)
        bytes += EncodeRecord(c.page);
    // The extra page gives the last case's NextPage somewhere to go; at the end it would raise a
    // box with no answer queued.
    bytes += EncodeRecord(NumberedPage(99));

    view.fields[Box::Date] = QStringLiteral("1/1/2000");  // must not survive a page with no date
    Load(bytes);
    // Each page is checked while shown and then left with NextPage, which would write it if
    // showing and capturing it counted as a change.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Box(c.box), c.shown);
        editor.NextPage();
    }
    // Walking back to page 1 leaves every page a second time, now from the other side.
    while (editor.State().CurrentRecord > 1)
        editor.PreviousPage();
    // No WriteAt at all: values the boxes cannot show, and so capture as empty, must not be taken
    // as edits and stored over the original bytes.
    EXPECT_EQ(FileBytes(), bytes);
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);
}

// Texts padded with NULs by another writer show as their text alone. The page is not written for
// being shown, and what the user types after the text is kept whole.
TEST_F(Pages, NulPaddedTextsShowAsTheirTextAndAreNotWrittenForBeingShown)
{
    // The offsets 14, 29, 44 and 59 are 15 apart and mark the starts of the three short texts and
    // the owned text. The first two bytes of each, the page's own text such as "O1", are kept, and
    // the rest is filled with NULs.
    QByteArray padded = EncodeRecord(NumberedPage(1));
    for (int offset : {14, 29, 44})
        padded.replace(offset + 2, ShortTextWidth - 2, QByteArray(ShortTextWidth - 2, '\0'));
    padded.replace(59 + 2, OwnedTextWidth - 2, QByteArray(OwnedTextWidth - 2, '\0'));
    const QByteArray bytes = padded + EncodeRecord(NumberedPage(2));
    Load(bytes);
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));

    // Moving away and back leaves the padded page, which must not be rewritten with blank padding
    // only because it was shown.
    editor.NextPage();
    editor.PreviousPage();
    EXPECT_EQ(FileBytes(), bytes);
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);

    // The typed text follows the shown "O1" directly, with no NULs in between, and is stored
    // padded the usual way.
    Type(Box::Owned, Box(Box::Owned) + QStringLiteral(" and more"));
    editor.NextPage();
    EXPECT_EQ(StoredPage(1).OwnedText, StoreFixed(QStringLiteral("O1 and more"), OwnedTextWidth));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Page files made sparse, which take no room on the disk: one of the largest page count opens
// and takes no page more; one of a page more is refused, as its count cannot be held.
TEST_F(Pages, ThePageCountStopsAtItsLargest)
{
    // After one real page is written, resize extends the file to the full length. The QFile closes
    // when the lambda returns.
    auto makeSparse = [&](const QString &name, std::int64_t pages) {
        WriteBytes(dir.File(name), EncodeRecord(NumberedPage(1)));
        QFile file(dir.File(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(pages * RecordLength));
    };
    // MaxRecordCount is the count the caption shows, 2147483647 pages.
    const std::int64_t largest = MaxRecordCount;
    makeSparse(PageFileName, largest);
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  2147483647"));
    Type(Box::Profit, QStringLiteral("typed"));
    const auto typed = Boxes();
    // The write count is taken before AddPage, so it can be shown that the refused add does not
    // even save the typed change.
    const int writes = fs.Calls(Op::WriteAt);
    dialogs.QueueAnswer(Answer::Ok);

    editor.AddPage();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("STOCKS.DAT is full: a page file holds at most 2,147,483,647 pages."));
    EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
    EXPECT_EQ(fs.Calls(Op::WriteAt), writes);
    // The file keeps its full length, and the typed text stays in the boxes, still unsaved.
    EXPECT_EQ(QFileInfo(dir.File(PageFileName)).size(), largest * RecordLength);
    EXPECT_EQ(Boxes(), typed);
    EXPECT_EQ(editor.State().RecordCount, MaxRecordCount);
    EXPECT_EQ(editor.State().CurrentRecord, 1);
    // Left without the shortening that leaving does.
    files.CloseAll();
    // The state is reset, so the second open starts with no file and no counts from the first.
    editor.State() = EditorState();
    dialogs.boxes.clear();

    makeSparse(QStringLiteral("MORE.DAT"), largest + 1);
    // The name is typed in lower case and still reaches MORE.DAT. The OK answers the refusal, and
    // the empty input that follows ends the prompting.
    dialogs.QueueInput(QStringLiteral("more.dat"));
    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueInput(QString());
    editor.OpenCommand(PromptOpen);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("The pages of MORE.DAT could not be counted: it holds more pages than the "
                             "2,147,483,647 a page file can have."));
    EXPECT_EQ(dialogs.prompts.size(), 3u);
    // The refused file is left closed and at its full length, and every queued answer has been
    // used.
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(QFileInfo(dir.File(QStringLiteral("MORE.DAT"))).size(), (largest + 1) * RecordLength);
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
}

TEST_F(Pages, ALetterCaseChangeIsAChange)
{
    Load(PageFileBytes(3));
    // The stored recent text differs only in letter case, and the change is still saved; page 2,
    // left unedited, stays as it was.
    Type(Box::Recent, QStringLiteral("r1"));
    editor.NextPage();
    EXPECT_EQ(StoredPage(1).RecentText, StoreFixed(QStringLiteral("r1"), ShortTextWidth));
    EXPECT_EQ(RecordBytes(FileBytes(), 2), EncodeRecord(NumberedPage(2)));
}

TEST_F(Pages, AnAmountKeepsFourDecimalsUntilThePageIsChangedAgain)
{
    Load(PageFileBytes(2));
    // Typed with four decimals, the amount is stored exactly as typed.
    Type(Box::Total, QStringLiteral("1234.5678"));
    editor.NextPage();
    EXPECT_EQ(StoredPage(1).TotalAmount, 1234.5678);

    // Showing the amount rounds it to cents, but the rounded text does not count as a change, so
    // the four decimals survive. Once another box changes, the whole page is captured again and
    // the amount is stored as 1234.57.
    editor.PreviousPage();
    EXPECT_EQ(Box(Box::Total), QStringLiteral("$1,234.57"));
    editor.NextPage();
    EXPECT_EQ(StoredPage(1).TotalAmount, 1234.5678);

    editor.PreviousPage();
    Type(Box::Profit, QStringLiteral("other"));
    editor.NextPage();
    EXPECT_EQ(StoredPage(1).TotalAmount, 1234.57);
}

TEST_F(Pages, TextsThatAreNoNumberOrDateAreCapturedAsNothing)
{
    Load(PageFileBytes(1));
    Type(Box::Number, QStringLiteral("abc"));
    Type(Box::Total, QStringLiteral("12x"));
    Type(Box::Date, QStringLiteral("soon"));
    // Texts that cannot be read give no refusal. They are captured as 0, 0.0 and NoDateSentinel,
    // and the save succeeds.
    ASSERT_TRUE(editor.SaveIfChanged());
    const PageRecord page = StoredPage(1);
    EXPECT_EQ(page.Number, 0);
    EXPECT_EQ(page.TotalAmount, 0.0);
    EXPECT_EQ(page.DateSerial, NoDateSentinel);
}

TEST_F(Pages, EverySaveAfterAChangeWritesTheSameBytesAgain)
{
    Load(PageFileBytes(2));
    Type(Box::Profit, QStringLiteral("new"));
    ASSERT_TRUE(editor.SaveIfChanged());
    const QByteArray once = FileBytes();
    const int writes = fs.Calls(Op::WriteAt);
    const int flushes = fs.Calls(Op::SyncData);
    EXPECT_GT(writes, 1);
    // The save goes through the journal again, written and flushed, and the page file is
    // flushed; only the page's bytes, which the file holds already, are not written again.
    ASSERT_TRUE(editor.SaveIfChanged());
    // If the first save made 4 writes, the second makes 3, for a total of 7.
    EXPECT_EQ(fs.Calls(Op::WriteAt), 2 * writes - 1);
    EXPECT_EQ(fs.Calls(Op::SyncData), 2 * flushes);
    EXPECT_EQ(FileBytes(), once);
}

TEST_F(Pages, NumbersAtTheEdgesOfTheirFieldsAreStored)
{
    Load(PageFileBytes(1));
    // These are the lowest and highest values the Number field stores; the amount is the bound
    // named in the refusal message tested next.
    Type(Box::Number, QStringLiteral("-32768"));
    Type(Box::Total, QStringLiteral("922,337,203,685,477"));
    ASSERT_TRUE(editor.SaveIfChanged());
    EXPECT_EQ(StoredPage(1).Number, -32768);
    EXPECT_EQ(StoredPage(1).TotalAmount, 922337203685477.0);

    Type(Box::Number, QStringLiteral("32767"));
    ASSERT_TRUE(editor.SaveIfChanged());
    EXPECT_EQ(StoredPage(1).Number, 32767);
}

// A number its field cannot hold is not saved in another's place: the command that wanted the
// save stops, and the user is told what to enter.
TEST_F(Pages, ANumberTheFieldCannotHoldStopsTheCommand)
{
    struct Case {
        int box;
        const char *text;
        const char *message;
    };
    const char *above = "Enter a number less than 32,768";
    const char *below = "Enter a number greater than -32,769";
    const char *amount = "Enter an amount between -922,337,203,685,477 and 922,337,203,685,477";
    // "32767.5" is above the highest Number, and "(40,000)" is read as negative and so is below
    // the lowest. "922,337,203,685,478" is one past the largest amount.
    const Case cases[] = {
        {Box::Number, "40000", above},
        {Box::Number, "32767.5", above},
        {Box::Number, "1E+400", above},
        {Box::Number, "-32768.5", below},
        {Box::Number, "$ -1E+400", below},
        {Box::Number, "(40,000)", below},
        {Box::Total, "1E+300", amount},
        {Box::Total, "-1E+300", amount},
        {Box::Total, "922,337,203,685,478", amount},
    };
    struct Command {
        const char *name;
        std::function<void(Editor &)> run;
    };
    // Every command that saves first must stop on the refusal, copying the total to the details
    // included.
    const Command commands[] = {
        {"next", &Editor::NextPage},
        {"previous", &Editor::PreviousPage},
        {"add", &Editor::AddPage},
        {"copy total", &Editor::CopyTotalToDetails},
    };
    LoadOn(3, 2);
    view.total = Box(Box::Owned);  // so that the copy leaves box 6 as it is
    for (const Case &c : cases) {
        for (const Command &command : commands) {
            SCOPED_TRACE(::testing::Message() << c.text << " " << command.name);
            // After each command, the file, the page, the count and the typed boxes must all be
            // left unchanged, and focus must go to the box at fault.
            Type(c.box, QString::fromLatin1(c.text));
            const auto typed = Boxes();
            dialogs.boxes.clear();
            view.focus = -1;
            dialogs.QueueAnswer(Answer::Ok);

            command.run(editor);

            EXPECT_EQ(FileBytes(), PageFileBytes(3));
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok);
            EXPECT_EQ(dialogs.boxes[0].title, QString());
            EXPECT_EQ(view.focus, c.box);
            EXPECT_EQ(editor.State().CurrentRecord, 2);
            EXPECT_EQ(editor.State().RecordCount, 3);
            EXPECT_EQ(Boxes(), typed);
        }
        // The open command stops before its prompt.
        dialogs.boxes.clear();
        dialogs.QueueAnswer(Answer::Ok);
        // A nonzero FileNumber shows the file is still open: the refusal comes before the open
        // prompt and before the current file is left.
        editor.OpenCommand(PromptOpen);
        EXPECT_TRUE(dialogs.prompts.empty());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromLatin1(c.message));
        EXPECT_NE(editor.State().FileNumber, 0);

        // Emptying the box makes it acceptable again. Without this, the Number cases would leave a
        // bad number that blocks the Total cases and the final NextPage.
        Type(c.box, QString());
    }
    // Once the box holds something the field can take, the page goes.
    editor.NextPage();
    EXPECT_EQ(editor.State().CurrentRecord, 3);
}

// A page whose Number is 0, as on a page just added, captures a number out of range as 0 too,
// so the page looks unchanged: the number is refused all the same, not dropped.
TEST_F(Pages, ANumberTheFieldCannotHoldIsRefusedOnAPageWhoseNumberIsZero)
{
    struct Case {
        const char *page;
        std::function<void()> reach;  // shows the page, the last of its file
    };
    // Both ways give a last page whose Number is 0, so "40000" captured as 0 would seem to match
    // it.
    const Case cases[] = {
        {"just added",
         [this] {
             Load(PageFileBytes(2));
             editor.AddPage();
         }},
        {"stored with no number",
         [this] {
             PageRecord page = NumberedPage(3);
             page.Number = 0;
             Load(PageFileBytes(2) + EncodeRecord(page));
             editor.State().CurrentRecord = 3;
             editor.ShowCurrentRecord();
         }},
    };
    struct Command {
        const char *name;
        std::function<void(Editor &)> run;
    };
    // Only commands that can act on the last page are run, and neither may drop the number as if
    // nothing had changed.
    const Command commands[] = {{"next", &Editor::NextPage}, {"add", &Editor::AddPage}};
    for (const Case &c : cases) {
        for (const Command &command : commands) {
            SCOPED_TRACE(::testing::Message() << c.page << " " << command.name);
            c.reach();
            ASSERT_EQ(editor.State().CurrentRecord, 3);
            const QByteArray before = FileBytes();
            Type(Box::Number, QStringLiteral("40000"));
            dialogs.boxes.clear();
            view.focus = -1;
            dialogs.QueueAnswer(Answer::Ok);

            command.run(editor);

            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, NumberTooLargeText);
            EXPECT_EQ(view.focus, Box::Number);
            EXPECT_EQ(Box(Box::Number), QStringLiteral("40000"));
            EXPECT_EQ(editor.State().CurrentRecord, 3);
            EXPECT_EQ(editor.State().RecordCount, 3);
            EXPECT_EQ(FileBytes(), before);
            // Each pass loads its file again, so the previous file is closed first.
            files.CloseAll();
        }
    }
}

TEST_F(Pages, WithNoFileOpenNextAndPreviousOnlyCountAndSay)
{
    EditorState &state = editor.State();
    // With no file open, the counts are set by hand; moving only changes CurrentRecord and never
    // reads or fills the boxes.
    state.RecordCount = 3;
    state.CurrentRecord = 2;
    view.fields[Box::Profit] = QStringLiteral("kept");
    // The first move goes from 2 to 3 with no box; the second meets the end and needs the queued
    // OK.
    editor.NextPage();
    dialogs.QueueAnswer(Answer::Ok);
    editor.NextPage();
    EXPECT_EQ(state.CurrentRecord, 3);
    editor.PreviousPage();
    editor.PreviousPage();
    dialogs.QueueAnswer(Answer::Ok);
    editor.PreviousPage();
    EXPECT_EQ(state.CurrentRecord, 1);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("There are no records greater than  3."));
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("There are no records less than 1."));
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("kept"));
    // The caption stays the program's plain title, since no file name is shown.
    EXPECT_EQ(view.caption, QStringLiteral("Tallimor for Windows 95"));

    // AddPage with no file changes nothing, and SaveIfChanged still reports success.
    editor.AddPage();
    EXPECT_EQ(state.RecordCount, 3);
    EXPECT_TRUE(editor.SaveIfChanged());
}

}  // namespace
}  // namespace tallimor::testing
