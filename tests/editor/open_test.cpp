// Starting up and opening page files.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"
#include "store/shorten.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>

namespace tallimor::testing {
namespace {

using Opening = EditorTest;

TEST_F(Opening, CancellingTheFirstPromptEndsTheProgramAndCreatesNothing)
{
    // A blank answer and an answer of spaces both count as a cancel.
    for (const char *answer : {"", "   "}) {
        SCOPED_TRACE(answer);
        FakeView window;
        ScriptedDialogs asked;
        // A separate editor with its own window and dialogs, so its showing and closing at startup
        // can be checked; it shares the fixture's file layer.
        Editor fresh(window, asked, files);
        asked.QueueInput(QString::fromLatin1(answer));

        fresh.StartUp(dir.Path());

        EXPECT_TRUE(window.shown);
        EXPECT_TRUE(fresh.Ended());
        EXPECT_TRUE(window.closed);
        ASSERT_EQ(asked.prompts.size(), 1u);
        EXPECT_EQ(asked.prompts[0].prompt, QStringLiteral("Enter the name of a file to open."));
        EXPECT_EQ(asked.prompts[0].title, QStringLiteral("Enter File Name"));
        EXPECT_TRUE(asked.boxes.empty());
        // Neither a page file nor a lock file was made.
        EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    }
}

TEST_F(Opening, RelativeNamesLandInTheProgramDirectoryWhereverItStarted)
{
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // The typed name is trimmed and capitalised; the queued OK answers the question of creating
    // the file.
    dialogs.QueueInput(QStringLiteral("  stocks.dat "));
    dialogs.QueueAnswer(Answer::Ok);

    editor.StartUp(program.path());

    // The new file holds one empty page, in the folder given to StartUp.
    EXPECT_EQ(ReadBytes(program.filePath(QStringLiteral("STOCKS.DAT"))), EncodeRecord(EmptyPage()));
    EXPECT_EQ(editor.State().FileName, QStringLiteral("STOCKS.DAT"));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  1"));
    EXPECT_FALSE(editor.Ended());
    // After closing, only the page file remains there, and the fixture's folder stayed empty.
    files.CloseAll();
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    EXPECT_EQ(Entries(program.path()), QStringList{QStringLiteral("STOCKS.DAT")});
}

TEST_F(Opening, ARefusedNameOrACancelledQuestionBringsTheSamePromptBack)
{
    dialogs.QueueInput(QStringLiteral("bad name"));
    dialogs.QueueAnswer(Answer::Ok);  // "That filename is illegal."
    dialogs.QueueInput(QStringLiteral("new.dat"));
    dialogs.QueueAnswer(Answer::Cancel);  // "Create File?"
    dialogs.QueueInput(QStringLiteral("new.dat"));
    dialogs.QueueAnswer(Answer::Ok);

    // The illegal name and the declined creation each bring back the same PromptCreate prompt,
    // which makes three prompts in all.
    editor.OpenCommand(PromptCreate);

    ASSERT_EQ(dialogs.prompts.size(), 3u);
    for (const ShownInput &prompt : dialogs.prompts)
        EXPECT_EQ(prompt.prompt, PromptCreate);
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That filename is illegal."));
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
    // The question names the file in capitals.
    const QString create = QStringLiteral("The file NEW.DAT does not exist. Do you want to create it?");
    EXPECT_EQ(dialogs.boxes[1].text, create);
    EXPECT_EQ(dialogs.boxes[1].title, QStringLiteral("Create File?"));
    EXPECT_EQ(dialogs.boxes[2].text, create);
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);

    // NEW.DAT is made only after the second OK, with one empty page.
    EXPECT_EQ(FileBytes(QStringLiteral("NEW.DAT")), EncodeRecord(EmptyPage()));
    EXPECT_EQ(view.caption, QStringLiteral("NEW.DAT: Stock  1 of  1"));
    EXPECT_EQ(files.OpenCount(), 1);
}

// Names that cannot be a page file, and opens the system refuses: each is told in one box that
// says why, nothing is asked, made or replaced, and the same prompt comes back.
TEST_F(Opening, EveryRefusedOpenIsToldAndThePromptComesBack)
{
    // Makes a folder and a pipe, plus two real files whose opens the file system fails by name.
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("Folder")));
    ASSERT_EQ(mkfifo("Pipe", 0600), 0);
    WriteBytes(dir.File(QStringLiteral("LOCKED.DAT")), PageFileBytes(1));
    WriteBytes(dir.File(QStringLiteral("READONLY.DAT")), PageFileBytes(1));
    fs.Add({Op::Open, EACCES, 0, 1, "LOCKED.DAT", false});
    fs.Add({Op::Open, EROFS, 0, 1, "READONLY.DAT", false});
    struct Row {
        const char *typed;
        const char *told;
    };
    // Each refusal names the kind of thing found, or the system's reason, with the name in
    // capitals.
    const Row rows[] = {
        {"/dev/zero", "/DEV/ZERO could not be opened: it is a device, not a page file."},
        {"folder", "FOLDER could not be opened: it is a folder, not a page file."},
        {"pipe", "PIPE could not be opened: it is a pipe, not a page file."},
        {"locked.dat", "LOCKED.DAT could not be opened: permission denied."},
        {"readonly.dat", "READONLY.DAT could not be opened: read-only file system."},
    };
    const QStringList before = Entries(dir.Path());
    // Queues one name and one OK for each refusal; the final empty name cancels the prompt.
    for (const Row &row : rows) {
        dialogs.QueueInput(QString::fromLatin1(row.typed));
        dialogs.QueueAnswer(Answer::Ok);
    }
    dialogs.QueueInput(QString());

    editor.OpenCommand(PromptOpen);

    ASSERT_EQ(dialogs.prompts.size(), std::size(rows) + 1);
    for (const ShownInput &prompt : dialogs.prompts)
        EXPECT_EQ(prompt.prompt, PromptOpen);
    ASSERT_EQ(dialogs.boxes.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(dialogs.boxes[i].text, QString::fromLatin1(rows[i].told));
        EXPECT_EQ(dialogs.boxes[i].style, Buttons::Ok | Icon::Exclamation);
        EXPECT_EQ(dialogs.boxes[i].title, QStringLiteral("File Error"));
    }
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
    // No file or lock file was added, and the pipe is still a pipe.
    EXPECT_EQ(Entries(dir.Path()), before);
    struct stat st;
    ASSERT_EQ(stat("Pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_TRUE(editor.Ended());  // nothing was ever loaded
}

// "straße.dat" typed becomes "STRASSE.DAT", and still opens the file of that name: no question,
// no new empty file beside it.
TEST_F(Opening, ANameTheProgramCapitalisesFindsItsFile)
{
    WriteBytes(dir.File(QString::fromUtf8("straße.dat")), PageFileBytes(2));
    dialogs.QueueInput(QString::fromUtf8("straße.dat"));

    editor.OpenCommand(PromptOpen);

    EXPECT_TRUE(dialogs.boxes.empty());
    // The stored name is capitalised, with ß becoming SS, while the file found keeps its own name
    // on disk.
    EXPECT_EQ(editor.State().FileName, QStringLiteral("STRASSE.DAT"));
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));
    EXPECT_EQ(view.caption, QStringLiteral("STRASSE.DAT: Stock  1 of  2"));
    // No second file: the one found, and its lock file named after it.
    EXPECT_EQ(Entries(dir.Path()),
              (QStringList{QString::fromUtf8(".~~Lck~~.straße.dat"), QString::fromUtf8("straße.dat")}));
}

TEST_F(Opening, AnExistingFileOpensWithItsPagesAndNoQuestion)
{
    // Each prompt kind opens an existing file without a question. The file is rewritten each round
    // while the previous round's copy is still open.
    for (const QString &prompt : {PromptOpen, PromptCreate, PromptCreateOrOpen}) {
        SCOPED_TRACE(prompt.toStdString());
        WriteBytes(dir.File(PageFileName), PageFileBytes(2));
        dialogs.QueueInput(QStringLiteral("stocks.dat"));
        editor.OpenCommand(prompt);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.prompts.back().prompt, prompt);
        EXPECT_EQ(Boxes(), ShownNumberedPage(1));
        EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  2"));
    }
    // One handle after three opens: each open closes the file it replaces.
    EXPECT_EQ(files.OpenCount(), 1);
}

TEST_F(Opening, CancelWithPagesLoadedSavesShortensAndLeavesTheWindowAlone)
{
    const QByteArray pages = PageFileBytes(3);
    // The 50 extra bytes are an incomplete page.
    WriteBytes(dir.File(PageFileName), pages + QByteArray(50, 't'));
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    Type(Box::Profit, QStringLiteral("typed"));
    const auto typed = Boxes();
    const QString caption = view.caption;

    dialogs.QueueInput(QString());
    // Cancelling with pages loaded saves the typed page, cuts the tail and closes the file. It
    // clears FileName and FileNumber but keeps the count, the current page, the boxes and the
    // caption.
    editor.OpenCommand(PromptCreateOrOpen);

    PageRecord first = NumberedPage(1);
    first.ProfitText = StoreFixed(QStringLiteral("typed"), ShortTextWidth);
    // Page 1 now holds the typed profit and pages 2 and 3 are unchanged, so the file is exactly
    // three pages with the tail gone.
    EXPECT_EQ(FileBytes(), EncodeRecord(first) + pages.mid(RecordLength));
    const EditorState &state = editor.State();
    EXPECT_EQ(state.FileNumber, 0);
    EXPECT_EQ(state.FileName, QString());
    EXPECT_EQ(state.RecordCount, 3);
    EXPECT_EQ(state.CurrentRecord, 1);
    EXPECT_EQ(Boxes(), typed);
    EXPECT_EQ(view.caption, caption);
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_FALSE(editor.Ended());

    // Nothing is open now: another cancel changes nothing, and an open works as usual.
    dialogs.QueueInput(QString());
    // A page was loaded earlier, so this cancel does not end the program, unlike the refused-open
    // test.
    editor.OpenCommand(PromptOpen);
    EXPECT_FALSE(editor.Ended());
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    // The reopened page 1 shows the profit typed earlier, because that profit was saved.
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("typed"));
    EXPECT_EQ(view.caption, QStringLiteral("STOCKS.DAT: Stock  1 of  3"));
    EXPECT_EQ(files.OpenCount(), 1);
}

TEST_F(Opening, OpeningTheLoadedFileAgainSavesItAndShowsPageOne)
{
    WriteBytes(dir.File(PageFileName), PageFileBytes(3));
    dialogs.QueueInput(PageFileName);
    editor.OpenCommand(PromptOpen);
    editor.NextPage();
    Type(Box::Owned, QStringLiteral("typed"));

    // The same file, typed in lower case.
    dialogs.QueueInput(QStringLiteral("stocks.dat"));
    // Reopening first saves page 2, then shows page 1 without any question.
    editor.OpenCommand(PromptOpen);

    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(StoredPage(2).OwnedText, StoreFixed(QStringLiteral("typed"), OwnedTextWidth));
    EXPECT_EQ(FileBytes().size(), 3 * RecordLength);
    EXPECT_EQ(Boxes(), ShownNumberedPage(1));
    EXPECT_EQ(editor.State().CurrentRecord, 1);
    EXPECT_EQ(files.OpenCount(), 1);
}

}  // namespace
}  // namespace tallimor::testing
