// Reads and writes that fail inside a command: the command stops, says what failed, and leaves
// the page file as it was and the typed text in the boxes; the next command works.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"
#include "store/shorten.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <functional>
#include <random>

namespace tallimor::testing {
namespace {

using Failures = EditorTest;

struct Command {
    const char *name;
    std::function<void(Editor &)> run;
};

std::size_t FileErrorBoxes(const ScriptedDialogs &dialogs)
{
    std::size_t count = 0;
    for (const ShownBox &box : dialogs.boxes)
        count += box.title == QStringLiteral("File Error");
    return count;
}

TEST_F(Failures, ASaveThatFailsPartWayStopsTheCommandAndChangesNothing)
{
    const Command commands[] = {
        {"save", [](Editor &e) { e.SaveIfChanged(); }},
        {"next", [](Editor &e) { e.NextPage(); }},
        {"previous", [](Editor &e) { e.PreviousPage(); }},
        {"add", [](Editor &e) { e.AddPage(); }},
        {"copy results", [](Editor &e) { e.CopyResults(); }},
        {"copy total", [](Editor &e) { e.CopyTotalToDetails(); }},
        {"open", [](Editor &e) { e.OpenCommand(PromptOpen); }},
    };
    // Each names its own cause: an input/output error is not a full disk. The journal is
    // written first (its name is told), then the page file.
    struct Fault {
        int error;
        int skip;
        const char *reason;
    };
    const Fault faults[] = {
        {EIO, 0, "its journal file %1 in the program's folder could not be written (input/output error)"},
        {ENOSPC, 0,
         "its journal file %1 in the program's folder could not be written (no space left on device)"},
        {EIO, 1, "input/output error"},
        {ENOSPC, 1, "no space left on device"},
    };
    for (const Fault &fault : faults) {
        for (const Command &command : commands) {
            SCOPED_TRACE(::testing::Message()
                         << command.name << " errno " << fault.error << " skip " << fault.skip);
            LoadOn(3, 2);
            Type(Box::Purchase, QStringLiteral("typed"));
            dialogs.boxes.clear();
            fs.Add({Op::WriteAt, fault.error, fault.skip, 1, {}, true});
            dialogs.QueueAnswer(Answer::Ok);

            command.run(editor);

            EXPECT_EQ(FileBytes(), PageFileBytes(3));
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
            QString reason = QString::fromLatin1(fault.reason);
            if (fault.skip == 0)
                reason = reason.arg(JournalName());
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Page 2 of STOCKS.DAT could not be saved: ") +
                                                 reason + QLatin1Char('.'));
            EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
            EXPECT_EQ(Box(Box::Purchase), QStringLiteral("typed"));
            EXPECT_EQ(editor.State().CurrentRecord, 2);
            EXPECT_EQ(editor.State().RecordCount, 3);
            EXPECT_TRUE(dialogs.prompts.empty());
            EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  2 of  3"));

            fs.Clear();
            EXPECT_TRUE(editor.SaveIfChanged());
            EXPECT_EQ(StoredPage(2).PurchaseText, StoreFixed(QStringLiteral("typed"), ShortTextWidth));
            files.CloseAll();
        }
    }
}

TEST_F(Failures, AShowThatCannotReadStaysOnThePageItWasOn)
{
    const Command commands[] = {
        {"show", [](Editor &e) { e.ShowCurrentRecord(); }},
        {"next", [](Editor &e) { e.NextPage(); }},
        {"previous", [](Editor &e) { e.PreviousPage(); }},
        {"add", [](Editor &e) { e.AddPage(); }},
    };
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        LoadOn(3, 2);
        const auto shown = Boxes();
        dialogs.boxes.clear();
        fs.FailNext(Op::ReadAt, EBADMSG);
        dialogs.QueueAnswer(Answer::Ok);

        command.run(editor);

        EXPECT_EQ(FileBytes(), PageFileBytes(3));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("STOCKS.DAT")));
        EXPECT_EQ(Boxes(), shown);
        EXPECT_EQ(editor.State().CurrentRecord, 2);
        EXPECT_EQ(editor.State().RecordCount, 3);
        EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  2 of  3"));

        // Nothing is left half done: the page on screen is still page 2, and moving works.
        Type(Box::Owned, QStringLiteral("typed"));
        editor.NextPage();
        EXPECT_EQ(StoredPage(2).OwnedText, StoreFixed(QStringLiteral("typed"), OwnedTextWidth));
        EXPECT_EQ(Boxes(), ShownNumberedPage(3));
        files.CloseAll();
    }
}

TEST_F(Failures, AnAppendThatFailsPartWayLeavesTheFileAndTheCountAsTheyWere)
{
    const QByteArray before = PageFileBytes(3) + QByteArray(50, 'x');  // an incomplete tail
    Load(before);
    editor.NextPage();
    Type(Box::Profit, QStringLiteral("typed"));
    const auto typed = Boxes();
    // The save of page 2 goes through (its journal, the page, the journal's retirement); the new
    // page does not reach the file.
    fs.Add({Op::WriteAt, ENOSPC, 4, 1, {}, true});
    dialogs.QueueAnswer(Answer::Ok);

    editor.AddPage();

    PageRecord saved = NumberedPage(2);
    saved.ProfitText = StoreFixed(QStringLiteral("typed"), ShortTextWidth);
    QByteArray expected = before;
    expected.replace(RecordLength, RecordLength, EncodeRecord(saved));
    EXPECT_EQ(FileBytes(), expected);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(
        dialogs.boxes[0].text.startsWith(QStringLiteral("A new page could not be added to STOCKS.DAT")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(Boxes(), typed);
    EXPECT_EQ(editor.State().RecordCount, 3);
    EXPECT_EQ(editor.State().CurrentRecord, 2);

    editor.AddPage();
    EXPECT_EQ(FileBytes().size(), 4 * RecordLength);
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  4 of  4"));
}

TEST_F(Failures, ADeletionThatFailsLeavesFileAndEditorAsTheyWere)
{
    struct Fault {
        const char *name;
        FaultyFileSystem::Fault fault;
    };
    const Fault faults[] = {
        {"journal write", {Op::WriteAt, EIO, 0, 1, {}, true}},
        {"page file write", {Op::WriteAt, ENOSPC, 1, 1, {}, true}},
        {"read", {Op::ReadAt, EIO, 0, 1, {}, false}},
        {"journal flush", {Op::SyncData, EIO, 0, 1, {}, false}},
        {"page file flush", {Op::SyncData, EIO, 1, 1, {}, false}},
        {"cut", {Op::Truncate, EIO, 0, 1, {}, false}},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        LoadOn(5, 2);
        Type(Box::Profit, QStringLiteral("typed"));
        const auto typed = Boxes();
        dialogs.boxes.clear();
        fs.Add(f.fault);
        dialogs.QueueAnswer(Answer::Ok);

        editor.DeletePage();

        EXPECT_EQ(FileBytes(), PageFileBytes(5));
        EXPECT_EQ(FileErrorBoxes(dialogs), 1u);
        EXPECT_EQ(Boxes(), typed);
        EXPECT_EQ(editor.State().RecordCount, 5);
        EXPECT_EQ(editor.State().CurrentRecord, 2);

        fs.Clear();
        editor.DeletePage();
        EXPECT_EQ(FileBytes().size(), 4 * RecordLength);
        EXPECT_EQ(Boxes(), ShownNumberedPage(3));
        files.CloseAll();
    }
}

// The page is gone from the file but cannot be replaced on screen: the boxes would still show
// the deleted page, so the file is left rather than let a later save write it over another.
TEST_F(Failures, APageThatCannotBeShownAfterADeletionIsNotSavedOverAnother)
{
    // How many reads a deletion makes, the last of them the showing of the next page.
    LoadOn(5, 2);
    const int readsBefore = fs.Calls(Op::ReadAt);
    editor.DeletePage();
    const int reads = fs.Calls(Op::ReadAt) - readsBefore;
    ASSERT_GT(reads, 1);
    files.CloseAll();

    LoadOn(5, 2);
    Type(Box::Profit, QStringLiteral("typed"));
    fs.FailNext(Op::ReadAt, EIO, reads - 1);
    dialogs.QueueAnswer(Answer::Ok);

    editor.DeletePage();

    const QByteArray after = FileBytes();
    EXPECT_EQ(after, PageFileBytes(5).remove(RecordLength, RecordLength));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Page 2 of STOCKS.DAT could not be read: input/output error."));
    EXPECT_EQ(Boxes(), EmptyBoxes);
    EXPECT_EQ(editor.State().FileNumber, 0);
    EXPECT_EQ(editor.State().RecordCount, 4);
    EXPECT_EQ(files.OpenCount(), 0);

    Type(Box::Profit, QStringLiteral("typed"));
    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueAnswer(Answer::Ok);
    editor.NextPage();
    EXPECT_FALSE(editor.SaveIfChanged());
    EXPECT_EQ(FileBytes(), after);
    EXPECT_EQ(dialogs.boxes.size(), 3u);
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  4"));
}

TEST_F(Failures, AFileThatCannotBeLoadedIsClosedAndTheNameAskedAgain)
{
    WriteBytes(dir.File(PageFileName), PageFileBytes(3));
    dialogs.QueueInput(PageFileName);
    dialogs.QueueInput(PageFileName);
    fs.FailNext(Op::ReadAt, EIO);
    dialogs.QueueAnswer(Answer::Ok);

    editor.OpenCommand(PromptOpen);

    EXPECT_EQ(dialogs.prompts.size(), 2u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Page 1 of STOCKS.DAT could not be read: input/output error."));
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));
    EXPECT_EQ(files.OpenCount(), 1);
    EXPECT_EQ(FileBytes(), PageFileBytes(3));
}

TEST_F(Failures, AnEmptyFileThatCannotTakeItsFirstPageIsLeftEmpty)
{
    WriteBytes(dir.File(PageFileName), QByteArray());
    dialogs.QueueInput(PageFileName);
    dialogs.QueueInput(QString());
    fs.Add({Op::WriteAt, ENOSPC, 0, 1, {}, true});
    dialogs.QueueAnswer(Answer::Ok);

    editor.OpenCommand(PromptOpen);

    EXPECT_EQ(FileBytes(), QByteArray());
    EXPECT_EQ(FileErrorBoxes(dialogs), 1u);
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(editor.State().RecordCount, 0);
    // Nothing was ever loaded, so the cancelled prompt ends the program.
    EXPECT_TRUE(editor.Ended());
}

TEST_F(Failures, AShorteningThatFailsOnLeavingStillLetsTheUserOpenAnother)
{
    const QByteArray before = PageFileBytes(3) + "tail";  // an incomplete page, dropped on leaving
    WriteBytes(dir.File(PageFileName), before);
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    fs.Add({Op::SyncData, EIO, 0, 1, {}, false});
    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueInput(QString());

    editor.OpenCommand(PromptOpen);

    EXPECT_EQ(FileErrorBoxes(dialogs), 1u);
    EXPECT_EQ(dialogs.prompts.size(), 2u);
    // Cut or not, the file holds its three pages.
    EXPECT_EQ(FileBytes().left(3 * RecordLength), PageFileBytes(3));
    EXPECT_LT(FileBytes().size(), 4 * RecordLength);
    EXPECT_EQ(editor.State().FileNumber, 0);
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_FALSE(editor.Ended());
}

// Every box other than a file error that the commands below can bring.
const QStringList KnownMessages = {
    QStringLiteral("Enter a number less than 32,768"),
    QStringLiteral("Enter a number greater than -32,769"),
    QStringLiteral("Enter an amount between -922,337,203,685,477 and 922,337,203,685,477"),
    QStringLiteral("You must fill out the entire Details section before you can use this function."),
    QStringLiteral(
        "This is the last record in the file. Deleting it will delete the entire file. Record Editor "
        "will also be closed. Choose OK to delete the file."),
};

// Commands in a random order, with one call of the file system in four made to fail. After
// every command the page file holds whole pages, as many as the editor counts, nothing but its
// journal is left beside it, no other file stays open, and a page nobody changed is not written.
TEST_F(Failures, RandomCommandsWithFailuresLeaveAWholeFileAndNothingBehind)
{
    std::mt19937 random(2026);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char *const texts[] = {"",
                                 "1",
                                 "40000",
                                 "-5",
                                 "1E+300",
                                 "$1,234.5678",
                                 "abc",
                                 "1/2/2000",
                                 "(3)",
                                 "  x  ",
                                 "a text longer than any of the fields can hold, by some way"};
    const Op ops[] = {Op::WriteAt,  Op::ReadAt,        Op::Open,          Op::SyncData,  Op::Sync,
                      Op::Truncate, Op::Close,         Op::StatOpen,      Op::Lock,      Op::Stat,
                      Op::Lstat,    Op::ListDirectory, Op::SyncDirectory, Op::LockRange, Op::Remove};
    const int errors[] = {EIO, ENOSPC, ENXIO, EACCES};
    enum {
        TypeText,
        Next,
        Previous,
        Add,
        Save,
        Delete,
        CopyResults,
        CopyTotal,
        MenuTotal,
        Open,
        Show,
        Count
    };
    for (int round = 0; round < 100; ++round) {
        fs.Clear();
        files.CloseAll();
        editor.State() = EditorState();
        Load(PageFileBytes(1 + pick(5)));
        bool changed = false;  // something was put into the boxes since a page was last shown
        for (int step = 0; step < 40; ++step) {
            fs.Clear();
            const bool fault = pick(4) == 0;
            FaultyFileSystem::Fault failure{ops[0], 0, 0, 1, {}, false};
            if (fault) {
                failure = {
                    ops[pick(std::size(ops))], errors[pick(std::size(errors))], pick(3), 1, {}, pick(2) == 1};
                fs.Add(failure);
            }
            const int command = pick(Count);
            SCOPED_TRACE(::testing::Message()
                         << "round " << round << " step " << step << " command " << command
                         << (fault ? " with a failure" : "") << " of call " << static_cast<int>(failure.op)
                         << " after " << failure.skip << " errno " << failure.error);
            const int writes = fs.Calls(Op::WriteAt);
            view.focus = -1;
            // Which boxes a step brings depends on the failure: the question of deleting the
            // only page is declined, and each of the others is answered OK.
            const std::size_t boxesBefore = dialogs.boxes.size();
            if (command == Delete && editor.State().FileNumber != 0 && editor.State().RecordCount <= 1)
                dialogs.QueueAnswer(Answer::Cancel);
            for (int i = 0; i < 8; ++i)
                dialogs.QueueAnswer(Answer::Ok);
            switch (command) {
            case TypeText:
                Type(pick(FieldBoxCount), QString::fromLatin1(texts[pick(std::size(texts))]));
                break;
            case Next:
                editor.NextPage();
                break;
            case Previous:
                editor.PreviousPage();
                break;
            case Add:
                editor.AddPage();
                break;
            case Save:
                editor.SaveIfChanged();
                break;
            case Delete:
                editor.DeletePage();
                break;
            case CopyResults:
                editor.CopyResults();
                break;
            case CopyTotal:
                editor.CopyTotalToDetails();
                break;
            case MenuTotal:
                editor.MenuCalculateTotal();
                break;
            case Open:
                // A file that cannot be loaded is asked for again; then the prompt is cancelled.
                dialogs.QueueInput(PageFileName);
                dialogs.QueueInput(PageFileName);
                dialogs.QueueInput(QString());
                editor.OpenCommand(PromptOpen);
                break;
            case Show:
                editor.ShowCurrentRecord();
                break;
            }
            dialogs.DropUnused();
            for (std::size_t i = boxesBefore; i < dialogs.boxes.size(); ++i) {
                const ShownBox &box = dialogs.boxes[i];
                EXPECT_TRUE(box.title == QStringLiteral("File Error") || KnownMessages.contains(box.text) ||
                            box.text.startsWith(QStringLiteral("There are no records ")))
                    << "unexpected box " << box.text.toStdString();
            }
            if (command == TypeText || command == CopyResults || command == CopyTotal || command == MenuTotal)
                changed = true;
            if (!changed && (command == Next || command == Previous || command == Save || command == Show)) {
                EXPECT_EQ(fs.Calls(Op::WriteAt), writes);
            }
            if (view.focus == Box::Profit)
                changed = false;

            const EditorState &state = editor.State();
            EXPECT_EQ(files.OpenCount(), state.FileNumber ? 1 : 0);
            // Beside the page file there is its journal at most (a change cut short is kept
            // there when the file is left), and its lock file while it is open.
            QStringList others = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
            EXPECT_TRUE(others.removeOne(PageFileName));
            EXPECT_EQ(others.removeOne(QStringLiteral(".~~Lck~~.") + PageFileName), state.FileNumber != 0);
            EXPECT_LE(others.size(), 1) << others.join(u' ').toStdString();
            if (!others.isEmpty()) {
                EXPECT_TRUE(others[0].startsWith(QStringLiteral(".~~Jnl~~.")));
            }
            if (!state.FileNumber) {
                // The next open finishes whatever a change left in the journal.
                fs.Clear();
                dialogs.QueueInput(PageFileName);
                editor.OpenCommand(PromptOpen);
                changed = false;
            }
            const QByteArray file = FileBytes();
            EXPECT_EQ(file.size() % RecordLength, 0);
            EXPECT_GE(state.CurrentRecord, 1);
            EXPECT_LE(state.CurrentRecord, state.RecordCount);
            EXPECT_EQ(file.size(), qsizetype{state.RecordCount} * RecordLength);
            ASSERT_FALSE(HasFailure());
        }
    }
}

}  // namespace
}  // namespace tallimor::testing
