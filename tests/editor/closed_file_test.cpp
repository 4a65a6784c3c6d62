// A page file closed under the user's hands: a change of it left unfinished, another program's
// file put at its name, a page added that could not be taken off again. The boxes and the
// caption are cleared, every page command says that no file is open, and Open File goes straight
// to the prompt and opens the file again.
#include "tests/editor/editor_fixture.h"

#include "conversions/conversions.h"

#include <cerrno>
#include <cstdio>
#include <functional>

namespace tallimor::testing {
namespace {

using ClosedFile = EditorTest;

struct Command {
    const char *name;
    std::function<void(Editor &)> run;
};

// Every command that reads or writes the page file, as its buttons and menu entries run it.
const Command PageCommands[] = {
    {"Save File", [](Editor &e) { e.SaveIfChanged(); }},
    {"Next Stock", [](Editor &e) { e.NextPage(); }},
    {"Previous Stock", [](Editor &e) { e.PreviousPage(); }},
    {"Add Stock", [](Editor &e) { e.AddPage(); }},
    {"Delete Stock, Yes", [](Editor &e) { e.DeletePage(); }},
    {"Copy and Save, Yes", [](Editor &e) { e.CopyResults(); }},
    {"menu Copy and Save", [](Editor &e) { e.CopyTotalToDetails(); }},
};

QString Caption(int current, int count)
{
    return QStringLiteral("STOCKS.DAT: Stock ") + SignedNumberText(current) + QStringLiteral(" of ") +
           SignedNumberText(count);
}

TEST_F(ClosedFile, EveryPageCommandSaysNoFileIsOpenUntilOpenFileOpensItAgain)
{
    // The calls of `op` that `command` makes on five pages with page 2 on screen, when nothing fails.
    auto callsOf = [&](Op op, const std::function<void()> &command) {
        LoadOn(5, 2);
        const int before = fs.Calls(op);
        command();
        const int calls = fs.Calls(op) - before;
        files.CloseAll();
        return calls;
    };
    const int addReads = callsOf(Op::ReadAt, [&] { editor.AddPage(); });
    const int addWrites = callsOf(Op::WriteAt, [&] { editor.AddPage(); });
    const int deleteReads = callsOf(Op::ReadAt, [&] { editor.DeletePage(); });
    ASSERT_GT(addReads, 0);
    ASSERT_GT(deleteReads, 0);

    // Another program renames its own file over the page file.
    auto replace = [&] {
        WriteBytes(dir.File("THEIRS.DAT"), FileOfPages({11, 12, 13}));
        ASSERT_EQ(std::rename(qPrintable(dir.File("THEIRS.DAT")), qPrintable(dir.File(PageFileName))), 0);
    };
    // The journal is written, then every later write fails part way: the change and the putting
    // back of what it overwrote.
    auto failWritesAfterTheJournal = [&] { fs.Add({Op::WriteAt, EIO, 1, -1, {}, true}); };

    // Open File, its prompt cancelled.
    auto openCancelled = [&] {
        dialogs.QueueInput(QString());
        editor.OpenCommand(PromptOpen);
        EXPECT_EQ(dialogs.prompts.size(), 1u);
        dialogs.prompts.clear();
    };

    struct Leaving {
        const char *name;
        std::function<void()> run;
        const char *told;  // what the box of the failure says
    };
    const Leaving leavings[] = {
        {"a deletion cut short",
         [&] {
             failWritesAfterTheJournal();
             editor.DeletePage();
         },
         "Page 2 of STOCKS.DAT was only partly deleted (input/output error). Tallimor keeps the change"},
        {"a deletion in a file another program put in its place",
         [&] {
             replace();
             editor.DeletePage();
         },
         "Page 2 of STOCKS.DAT could not be deleted: another program has moved or replaced it"},
        {"a deletion whose next page cannot be read",
         [&] {
             fs.FailNext(Op::ReadAt, EIO, deleteReads - 1);
             editor.DeletePage();
         },
         "Page 2 of STOCKS.DAT could not be read"},
        {"Save File cut short",
         [&] {
             failWritesAfterTheJournal();
             editor.SaveIfChanged();
         },
         "Page 2 of STOCKS.DAT was only partly saved (input/output error). Tallimor keeps the change"},
        {"Next Stock's save cut short",
         [&] {
             failWritesAfterTheJournal();
             editor.NextPage();
         },
         "Page 2 of STOCKS.DAT was only partly saved (input/output error). Tallimor keeps the change"},
        {"Previous Stock's save cut short",
         [&] {
             failWritesAfterTheJournal();
             editor.PreviousPage();
         },
         "Page 2 of STOCKS.DAT was only partly saved (input/output error). Tallimor keeps the change"},
        {"Add Stock's save cut short",
         [&] {
             failWritesAfterTheJournal();
             editor.AddPage();
         },
         "Page 2 of STOCKS.DAT was only partly saved (input/output error). Tallimor keeps the change"},
        {"Open File's save cut short, the prompt cancelled",
         [&] {
             failWritesAfterTheJournal();
             openCancelled();
         },
         "Page 2 of STOCKS.DAT was only partly saved (input/output error). Tallimor keeps the change"},
        // Another program added a page and a part: more than an incomplete page to cut, which
        // goes through the journal.
        {"Open File's cut of a page and a part cut short, the prompt cancelled",
         [&] {
             WriteBytes(dir.File(PageFileName), PageFileBytes(6) + "tail");
             fs.Add({Op::Truncate, EIO, 0, -1, {}, false});
             openCancelled();
         },
         "STOCKS.DAT was only partly shortened to its pages (input/output error)"},
        {"Open File leaving a file another program put in its place, the prompt cancelled",
         [&] {
             replace();
             openCancelled();
         },
         "another program has moved or replaced it"},
        {"a save into a file another program put in its place",
         [&] {
             replace();
             editor.SaveIfChanged();
         },
         "Page 2 of STOCKS.DAT could not be saved: another program has moved or replaced it"},
        {"Add Stock's new page cut short",
         [&] {
             Type(Box::Purchase, ShownNumberedPage(2)[Box::Purchase]);  // nothing to save first
             failWritesAfterTheJournal();
             fs.Add({Op::Truncate, EIO, 0, -1, {}, false});
             editor.AddPage();
         },
         "A new page was only partly added to STOCKS.DAT (input/output error). Tallimor keeps the change"},
        {"Add Stock into a file another program put in its place",
         [&] {
             Type(Box::Purchase, ShownNumberedPage(2)[Box::Purchase]);
             replace();
             editor.AddPage();
         },
         "A new page could not be added to STOCKS.DAT: another program has moved or replaced it"},
        {"an added page that can be neither shown nor taken off",
         [&] {
             Type(Box::Purchase, ShownNumberedPage(2)[Box::Purchase]);  // nothing to save first
             fs.FailNext(Op::ReadAt, EIO, addReads - 1);
             fs.FailNext(Op::WriteAt, EIO, addWrites, -1);
             editor.AddPage();
         },
         "Page 6 of STOCKS.DAT could not be read"},
    };
    for (const Leaving &leaving : leavings) {
        SCOPED_TRACE(leaving.name);
        LoadOn(5, 2);
        Type(Box::Purchase, QStringLiteral("typed"));
        dialogs.boxes.clear();
        dialogs.prompts.clear();
        dialogs.QueueAnswer(Answer::Ok);

        leaving.run();
        fs.Clear();

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_TRUE(dialogs.boxes[0].text.contains(QLatin1String(leaving.told)))
            << dialogs.boxes[0].text.toStdString();
        EXPECT_TRUE(editor.FileClosed());
        EXPECT_EQ(editor.State().FileNumber, 0);
        EXPECT_EQ(files.OpenCount(), 0);
        EXPECT_EQ(Boxes(), EmptyBoxes);
        EXPECT_EQ(view.caption, QStringLiteral("Tallimor for Windows 95"));

        // Whatever is typed now, each command says that no file is open, and writes nothing.
        const QByteArray left = FileBytes();
        for (const Command &command : PageCommands) {
            SCOPED_TRACE(command.name);
            Type(Box::Owned, QStringLiteral("typed after"));
            dialogs.boxes.clear();
            dialogs.QueueAnswer(Answer::Ok);

            command.run(editor);

            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text,
                      QStringLiteral("No page file is open: choose Open File to open one."));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
            EXPECT_EQ(dialogs.boxes[0].title, QString());  // the program's title
            EXPECT_TRUE(dialogs.prompts.empty());
            EXPECT_EQ(FileBytes(), left);
            EXPECT_TRUE(editor.FileClosed());
            EXPECT_EQ(files.OpenCount(), 0);
            EXPECT_FALSE(editor.Ended());
        }

        // Open File asks at once, saving and cutting nothing; cancelled, nothing changes.
        dialogs.boxes.clear();
        dialogs.QueueInput(QString());
        editor.OpenCommand(PromptOpen);
        EXPECT_EQ(dialogs.prompts.size(), 1u);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(editor.Ended());
        EXPECT_TRUE(editor.FileClosed());
        EXPECT_EQ(FileBytes(), left);
        EXPECT_EQ(view.caption, QStringLiteral("Tallimor for Windows 95"));

        // Opened again, the file holds whole pages, and the commands work.
        dialogs.QueueInput(PageFileName);
        editor.OpenCommand(PromptOpen);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(editor.FileClosed());
        ASSERT_NE(editor.State().FileNumber, 0);
        const qsizetype size = FileBytes().size();
        EXPECT_EQ(size % RecordLength, 0);
        EXPECT_EQ(editor.State().RecordCount, size / RecordLength);
        EXPECT_EQ(view.caption, Caption(1, editor.State().RecordCount));
        Type(Box::Owned, QStringLiteral("saved"));
        EXPECT_TRUE(editor.SaveIfChanged());
        EXPECT_EQ(StoredPage(1).OwnedText, StoreFixed(QStringLiteral("saved"), OwnedTextWidth));
        EXPECT_TRUE(dialogs.boxes.empty());
        files.CloseAll();
        editor.State() = EditorState();
    }
}

// Open File with pages loaded and its prompt cancelled leaves no file open, but the page on
// screen: the commands then do nothing and say nothing, as before.
TEST_F(ClosedFile, ACancelledPromptIsNotAFileClosedByAFailure)
{
    LoadOn(3, 2);
    dialogs.QueueInput(QString());
    editor.OpenCommand(PromptOpen);
    ASSERT_EQ(editor.State().FileNumber, 0);
    const auto shown = Boxes();
    const QByteArray before = FileBytes();

    for (const Command &command : PageCommands) {
        SCOPED_TRACE(command.name);
        command.run(editor);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(editor.FileClosed());
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(Box(Box::Purchase), shown[Box::Purchase]);
}

// A change that takes long shows how far it has come in the caption, saying what it does; the
// caption the command leaves comes back when it ends.
TEST_F(ClosedFile, AChangesProgressIsShownInTheCaptionUntilItEnds)
{
    struct Case {
        const char *name;
        std::function<void()> run;
        const char *progress;
        QString captionAfter;
    };
    const Case cases[] = {
        {"deleting", [&] { editor.DeletePage(); }, "STOCKS.DAT: deleting page 2, 45% done", Caption(2, 4)},
        {"saving",
         [&] {
             Type(Box::Owned, QStringLiteral("typed"));
             editor.SaveIfChanged();
         },
         "STOCKS.DAT: saving page 2, 45% done", Caption(2, 5)},
        {"adding", [&] { editor.AddPage(); }, "STOCKS.DAT: adding page 6, 45% done", Caption(6, 6)},
        {"deleting, cut short",
         [&] {
             fs.Add({Op::WriteAt, EIO, 1, -1, {}, true});
             dialogs.QueueAnswer(Answer::Ok);
             editor.DeletePage();
         },
         "STOCKS.DAT: deleting page 2, 45% done", QStringLiteral("Tallimor for Windows 95")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoadOn(5, 2);
        view.progress.clear();
        // The file layer tells of the progress while the change holds the page file.
        fs.Add({Op::LockRange, 0, 0, 1, {}, false, [&] {
                    editor.ChangeProgressed(450, 1000);
                    EXPECT_EQ(view.caption, QLatin1String(c.progress));
                }});

        c.run();

        EXPECT_EQ(view.progress, std::vector<QString>{QString::fromLatin1(c.progress)});
        EXPECT_EQ(view.caption, c.captionAfter);
        fs.Clear();
        files.CloseAll();
    }
}

}  // namespace
}  // namespace tallimor::testing
