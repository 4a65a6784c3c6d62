// Deleting the page on screen.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"
#include "store/shorten.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace tallimor::testing {
namespace {

using Deleting = EditorTest;

const QString LastPageQuestion = QStringLiteral(
    "This is the last record in the file. Deleting it will delete the entire file. Record Editor will "
    "also be closed. Choose OK to delete the file.");

TEST_F(Deleting, ThePagesAfterMoveDownAndTheFileIsShortened)
{
    struct Case {
        int current;
        QByteArray after;
        int shownPage;  // which page's texts are on screen afterwards
        int shownNumber;
    };
    const Case cases[] = {
        {2, FileOfPages({1, 3, 4, 5}), 3, 2},
        {5, FileOfPages({1, 2, 3, 4}), 4, 4},
        {1, FileOfPages({2, 3, 4, 5}), 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        LoadOn(5, c.current);
        view.deletePanelShown = true;

        editor.DeletePage();

        EXPECT_FALSE(view.deletePanelShown);
        EXPECT_EQ(FileBytes(), c.after);
        EXPECT_EQ(FileBytes().size(), 436);
        EXPECT_EQ(editor.State().RecordCount, 4);
        EXPECT_EQ(editor.State().CurrentRecord, c.shownNumber);
        EXPECT_EQ(Box(Box::Profit), QStringLiteral("P%1").arg(c.shownPage));
        EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  %1 of  4").arg(c.shownNumber));
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(files.OpenCount(), 1);
        files.CloseAll();
    }
}

TEST_F(Deleting, TypedTextOfTheDeletedPageIsDroppedAndNoOtherPageWritten)
{
    LoadOn(3, 2);
    Type(Box::Profit, QStringLiteral("typed"));
    Type(Box::Number, QStringLiteral("40000"));  // would stop any save
    editor.DeletePage();
    EXPECT_EQ(FileBytes(), FileOfPages({1, 3}));
    EXPECT_EQ(Boxes(), ShownNumberedPage(3));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(Deleting, TwoPagesBecomeOneAndThenTheQuestionComes)
{
    LoadOn(2, 1);
    editor.DeletePage();
    EXPECT_EQ(FileBytes(), FileOfPages({2}));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  1"));

    Type(Box::Profit, QStringLiteral("typed"));
    const auto typed = Boxes();
    dialogs.QueueAnswer(Answer::Cancel);
    editor.DeletePage();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, LastPageQuestion);
    EXPECT_EQ(dialogs.boxes[0].style, Buttons::OkCancel | Icon::Information);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("About to delete file!"));
    EXPECT_EQ(FileBytes(), FileOfPages({2}));
    EXPECT_EQ(Boxes(), typed);
    EXPECT_FALSE(editor.Ended());
    EXPECT_FALSE(view.closed);
    EXPECT_NE(editor.State().FileNumber, 0);

    // Still usable: the page is saved as typed.
    EXPECT_TRUE(editor.SaveIfChanged());
    EXPECT_EQ(StoredPage(1).ProfitText, StoreFixed(QStringLiteral("typed"), ShortTextWidth));
}

TEST_F(Deleting, OKOnTheLastPageDeletesTheFileAndEndsTheProgram)
{
    Load(PageFileBytes(1));
    Type(Box::Profit, QStringLiteral("typed"));
    dialogs.QueueAnswer(Answer::Ok);
    editor.DeletePage();
    EXPECT_FALSE(FileExists(dir.File(PageFileName)));
    EXPECT_TRUE(editor.Ended());
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);
}

TEST_F(Deleting, OKEndsTheProgramEvenWhenTheFileCannotBeDeleted)
{
    Load(PageFileBytes(1));
    fs.Add({Op::Remove, EACCES, 0, -1, {}, false});
    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueAnswer(Answer::Ok);
    editor.DeletePage();
    EXPECT_TRUE(editor.Ended());
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(FileBytes(), PageFileBytes(1));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("STOCKS.DAT could not be deleted: permission denied."));
    EXPECT_EQ(files.OpenCount(), 0);
}

// Another program has put a file of its own in the page file's place (true), or taken the
// page file away (false), while it was open: that file is none of this program's, and stays as
// it is.
class DeletingTheLastPage : public EditorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletingTheLastPage, RemovesNothingButTheFileItHolds)
{
    const bool replaced = GetParam();
    Load(PageFileBytes(1));
    // Elsewhere, without making that the current folder: the page file's name is relative.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString moved = other.filePath(QStringLiteral("MOVED.DAT"));
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir.File(PageFileName)).constData(), QFile::encodeName(moved).constData()),
        0);
    if (replaced)
        WriteBytes(dir.File(PageFileName), PageFileBytes(5));

    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueAnswer(Answer::Ok);
    editor.DeletePage();
    EXPECT_TRUE(editor.Ended());
    EXPECT_EQ(ReadBytes(moved), PageFileBytes(1));
    EXPECT_EQ(FileExists(dir.File(PageFileName)), replaced);
    if (replaced) {
        EXPECT_EQ(FileBytes(), PageFileBytes(5));
    }
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text,
              QStringLiteral("STOCKS.DAT could not be deleted: another program has changed or replaced it."));
    EXPECT_EQ(files.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ReplacedOrMovedAway, DeletingTheLastPage, ::testing::Bool());

TEST_F(Deleting, WithNoFileOpenOnlyThePanelIsHidden)
{
    view.deletePanelShown = true;
    editor.State().RecordCount = 2;
    editor.State().CurrentRecord = 1;
    editor.DeletePage();
    EXPECT_FALSE(view.deletePanelShown);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(editor.State().RecordCount, 2);
    EXPECT_FALSE(editor.Ended());
}

// The deletion reached the file only in part and its old pages could not be put back: the
// change stays in the file's journal and the file is left. The count follows the deletion, the
// boxes and the caption are cleared, as with no file open, and the next open finishes the
// deletion.
TEST_F(Deleting, WhenTheDeletionIsCutShortTheFileIsLeftUntilOpenedAgain)
{
    struct Case {
        int current;
        FaultyFileSystem::Fault fault;  // the page file, and then putting it back, fails
        QByteArray after;
        int currentAfter;
    };
    const Case cases[] = {
        // The journal's slot goes out in one write, then the page file.
        {2, {Op::WriteAt, EIO, 1, -1, {}, true}, FileOfPages({1, 3, 4, 5}), 2},
        {5, {Op::Truncate, EIO, 0, -1, {}, false}, FileOfPages({1, 2, 3, 4}), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        LoadOn(5, c.current);
        Type(Box::Profit, QStringLiteral("typed"));
        dialogs.boxes.clear();
        fs.Add(c.fault);
        dialogs.QueueAnswer(Answer::Ok);

        editor.DeletePage();

        EXPECT_EQ(editor.State().FileNumber, 0);
        EXPECT_EQ(editor.State().RecordCount, 4);
        EXPECT_EQ(editor.State().CurrentRecord, c.currentAfter);
        EXPECT_EQ(Boxes(), EmptyBoxes);
        EXPECT_EQ(view.caption, QStringLiteral("Tallimor for Windows 95"));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(
            dialogs.boxes[0].text,
            QStringLiteral("Page %1 of STOCKS.DAT was only partly deleted (input/output error). Tallimor "
                           "keeps the change in its journal file %2 in the program's folder, the record "
                           "it keeps of a change while it makes it, and finishes it the next time you "
                           "open STOCKS.DAT; until then STOCKS.DAT is closed.")
                .arg(c.current)
                .arg(JournalName()));
        EXPECT_EQ(files.OpenCount(), 0);

        // Nothing is written from the boxes until a file is opened again, and the commands
        // say so.
        fs.Clear();
        const QByteArray left = FileBytes();
        Type(Box::Profit, QStringLiteral("typed"));
        dialogs.QueueAnswer(Answer::Ok);
        dialogs.QueueAnswer(Answer::Ok);
        editor.SaveIfChanged();
        editor.AddPage();
        EXPECT_EQ(FileBytes(), left);
        EXPECT_EQ(dialogs.boxes.size(), 3u);

        dialogs.QueueInput(PageFileName);
        editor.OpenCommand(PromptOpen);
        EXPECT_EQ(FileBytes(), c.after);
        EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  4"));
        files.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), QStringList{PageFileName});
        editor.State() = EditorState();
    }
}

// Another program renamed its own file over the page file: the deletion replaces nothing and
// says so, and the editor shows no file until one is opened again.
TEST_F(Deleting, AFileAnotherProgramPutInThePageFilesPlaceIsLeftAlone)
{
    LoadOn(5, 2);
    Type(Box::Profit, QStringLiteral("typed"));
    const QByteArray theirs = FileOfPages({11, 12, 13, 14, 15});
    WriteBytes(dir.File("THEIRS.DAT"), theirs);
    ASSERT_EQ(std::rename("THEIRS.DAT", "STOCKS.DAT"), 0);
    dialogs.QueueAnswer(Answer::Ok);

    editor.DeletePage();

    EXPECT_EQ(FileBytes(), theirs);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
    EXPECT_EQ(
        dialogs.boxes[0].text,
        QStringLiteral("Page 2 of STOCKS.DAT could not be deleted: another program has moved or replaced it, "
                       "and it was left as that program made it; open it again to see what it holds now."));
    EXPECT_EQ(editor.State().FileNumber, 0);
    EXPECT_EQ(editor.State().RecordCount, 5);
    EXPECT_EQ(editor.State().CurrentRecord, 2);
    EXPECT_EQ(Boxes(), EmptyBoxes);
    EXPECT_EQ(view.caption, QStringLiteral("Tallimor for Windows 95"));
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(Entries(dir.Path()), QStringList{PageFileName});

    Type(Box::Profit, QStringLiteral("typed"));
    dialogs.QueueAnswer(Answer::Ok);
    dialogs.QueueAnswer(Answer::Ok);
    editor.SaveIfChanged();
    editor.AddPage();
    EXPECT_EQ(FileBytes(), theirs);
    EXPECT_EQ(dialogs.boxes.size(), 3u);
}

TEST_F(Deleting, WorksInFilesBeyond32768Pages)
{
    const int count = 32770;
    const int deleted = 32769;
    const QByteArray before = PageFileBytes(count);
    LoadOn(count, deleted);

    editor.DeletePage();

    QByteArray expected = before;
    expected.remove((deleted - 1) * RecordLength, RecordLength);
    EXPECT_TRUE(FileBytes() == expected);
    EXPECT_EQ(editor.State().RecordCount, count - 1);
    EXPECT_EQ(editor.State().CurrentRecord, deleted);
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("P%1").arg(count));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  32769 of  32769"));
}

}  // namespace
}  // namespace tallimor::testing
