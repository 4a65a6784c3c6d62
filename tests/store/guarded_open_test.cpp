// Asking for a file name, the guarded open with its questions, and the file-error box.
#include "store/guarded_open.h"

#include "store/page_record.h"
#include "store/shorten.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::Op;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

// Both name checks and the file-error numbers 52 and 64 show this same text, so one constant
// serves every refused-name box here.
const QString Illegal = QStringLiteral("That filename is illegal.");

// Typed text is trimmed and upper-cased, e.g. "  my file.dat  " gives "MY FILE.DAT"; a cancelled
// prompt and a blanks-only answer both come back empty.
TEST(AskFileNameTest, AnswerIsUpperCasedAndTrimmed)
{
    struct Row {
        QString typed;
        QString result;
    };
    const Row rows[] = {
        {"  my file.dat  ", "MY FILE.DAT"},
        {"stocks.dat", "STOCKS.DAT"},
        {"", ""},      // cancelled or empty
        {"    ", ""},  // blanks only
    };
    // A fresh ScriptedDialogs per row keeps the prompt list to the one prompt this row makes, so
    // index 0 is always this row's prompt.
    for (const Row &row : rows) {
        ScriptedDialogs dialogs;
        dialogs.QueueInput(row.typed);
        EXPECT_EQ(AskFileName(dialogs, "Enter the name of a file to open."), row.result)
            << row.typed.toStdString();
        ASSERT_EQ(dialogs.prompts.size(), 1u);
        EXPECT_EQ(dialogs.prompts[0].prompt, QStringLiteral("Enter the name of a file to open."));
        EXPECT_EQ(dialogs.prompts[0].title, QStringLiteral("Enter File Name"));
    }
}

// The refused set is exactly ; < = > ? [ * ] and the blank; " X" is refused only because of its
// leading blank.
TEST(FileNameCheckTest, NineCharactersAreRefused)
{
    for (const char *name : {"A;B", "A<B", "A=B", "A>B", "A?B", "A[B", "A*B", "A B", "A]B", "]", " X"})
        EXPECT_TRUE(IsIllegalFileName(name)) << name;
    // Path separators, drive colons, non-ASCII letters and the empty name all pass this check, so
    // the nine characters alone decide it, and the temporary file's name is legal here.
    for (const char *name : {"~~Tmp~~.Tmp", "MY-FILE.DAT", "C:STOCKS", "DIR\\SUB\\F.DAT", "DIR/F.DAT", "A:B",
                             "A@B", "A^B", "A{B}", "A\\B", "A_B", "A!B#$%&'()+,", "", "\u00c9T\u00c9.DAT"})
        EXPECT_FALSE(IsIllegalFileName(QString::fromUtf8(name))) << name;
}

// The typed name trims to "MY FILE.DAT", whose inner blank makes it illegal; the refusal comes
// before any "Create File?" question in both confirm settings, so the single queued Ok answers the
// error box.
TEST(OpenGuardedTest, RefusedNameShowsTheIllegalBoxAndOpensNothing)
{
    ScopedTempDir dir;
    for (Confirm confirm : {Confirm::On, Confirm::Off}) {
        ScriptedDialogs dialogs;
        dialogs.QueueInput("  my file.dat ");
        dialogs.QueueAnswer(Answer::Ok);
        FileLayer files;
        const QString name = AskFileName(dialogs, "Enter the name of a file to open.");
        const std::int16_t handle = OpenGuarded(files, dialogs, name, ModeRandom, RecordLength, confirm);
        EXPECT_EQ(handle, 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, Illegal);
        EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(files.OpenCount(), 0);
        // Nothing is created under the refused name, not even an empty file.
        EXPECT_TRUE(testing::Entries(dir.Path()).isEmpty());
    }
}

// The host would take the name only up to the NUL and open another file under it.
TEST(OpenGuardedTest, ANameHoldingANulIsIllegal)
{
    // "A" exists and holds "kept", so a name cut at the NUL would reach it; the checks below show
    // it is neither opened, replaced nor removed.
    ScopedTempDir dir;
    WriteBytes(dir.File("A"), "kept");
    const QString name = QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B");
    for (Confirm confirm : {Confirm::On, Confirm::Off}) {
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        FileLayer files;
        EXPECT_EQ(OpenGuarded(files, dialogs, name, ModeRandom, RecordLength, confirm), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, Illegal);
        EXPECT_EQ(files.OpenCount(), 0);
        // The file layer's own Remove also refuses the name with BadFileName, so the NUL is caught
        // below OpenGuarded too, not only by its name check.
        EXPECT_EQ(testing::ErrorOf([&] { files.Remove(name); }), FileErrors::BadFileName);
        EXPECT_EQ(testing::Entries(dir.Path()), QStringList{"A"});
        EXPECT_EQ(ReadBytes(dir.File("A")), QByteArray("kept"));
    }
}

// The temporary file is refused under any spelling that reaches it in the working folder: mixed
// case, a "./" prefix, a detour through "SUB/..", or the full path upper-cased.
TEST(OpenGuardedTest, TheTemporaryFileIsRefusedWhenTheUserNamesIt)
{
    ScopedTempDir dir;
    // The folder is made as "sub" while the names use "SUB", so these lookups are expected to
    // match without regard to case.
    QDir(dir.Path()).mkdir("sub");
    for (const QString &name :
         {QStringLiteral("~~TMP~~.TMP"), QStringLiteral("~~Tmp~~.Tmp"), QStringLiteral("./~~tmp~~.tmp"),
          QStringLiteral("SUB/../~~TMP~~.TMP"), dir.Path().toUpper() + QStringLiteral("/~~TMP~~.TMP")}) {
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        FileLayer files;
        EXPECT_TRUE(IsTempFileName(HostFileSystem(), name)) << name.toStdString();
        EXPECT_EQ(OpenGuarded(files, dialogs, name, ModeRandom, RecordLength, Confirm::On), 0)
            << name.toStdString();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, Illegal);
        // Only the folder made above remains, so no refused spelling created the temporary file.
        EXPECT_TRUE(testing::Entries(dir.Path()) == QStringList{"sub"});
    }
    // Elsewhere the name is an ordinary one, and the program itself opens it with confirm off.
    EXPECT_FALSE(IsTempFileName(HostFileSystem(), "SUB/~~TMP~~.TMP"));
    // A name that merely ends in the temporary name is an ordinary file name.
    EXPECT_FALSE(IsTempFileName(HostFileSystem(), "X~~TMP~~.TMP"));
    ScriptedDialogs dialogs;
    FileLayer files;
    dialogs.QueueAnswer(Answer::Ok);
    // The file is missing and confirm is on, so this open asks "Create File?" and the single
    // queued Ok answers it; it takes handle 1, the first free one.
    EXPECT_EQ(OpenGuarded(files, dialogs, "SUB/~~TMP~~.TMP", ModeRandom, RecordLength, Confirm::On), 1);
    // With confirm off no question is asked and the temporary name is accepted, taking the next
    // free handle, 2.
    EXPECT_EQ(OpenGuarded(files, dialogs, TempFileName, ModeRandom, RecordLength, Confirm::Off), 2);
    EXPECT_EQ(dialogs.boxes.size(), 1u);  // only the "Create File?" question
}

// Which question, if any, OpenGuarded is expected to ask before opening.
enum class Question { None, Create, Replace };

// One case of the mode table: the setup, the answer scripted for the question, and what must hold
// afterwards.
struct ModeRow {
    std::int16_t mode;
    Confirm confirm;
    bool exists;
    Answer answer;  // to the question, when one is asked
    Question question;
    bool opened;
    const char *after;              // contents afterwards; nullptr when the file does not exist
    const char *failure = nullptr;  // the box telling why nothing was opened, after any question
};

// All five modes with confirm on and off, for a missing file and for one holding "old"; an empty
// "after" means the file is created or emptied.
TEST(OpenGuardedTest, EveryConfirmAndModeCombination)
{
    const char *old = "old";
    // Input needs an existing file even after Ok to "Create File?"; its number 53 is outside the
    // file-error table, so the box names the file and the host's reason instead.
    const char *NoSuchFile = "FILE.DAT could not be opened: no such file or directory.";
    const ModeRow rows[] = {
        // Confirm on, file missing: "Create File?" in every mode.
        {ModeOutput, Confirm::On, false, Answer::Cancel, Question::Create, false, nullptr},
        {ModeOutput, Confirm::On, false, Answer::Ok, Question::Create, true, ""},
        {ModeInput, Confirm::On, false, Answer::Cancel, Question::Create, false, nullptr},
        {ModeInput, Confirm::On, false, Answer::Ok, Question::Create, false, nullptr,
         NoSuchFile},  // must exist: 53
        {ModeAppend, Confirm::On, false, Answer::Cancel, Question::Create, false, nullptr},
        {ModeAppend, Confirm::On, false, Answer::Ok, Question::Create, true, ""},
        {ModeRandom, Confirm::On, false, Answer::Cancel, Question::Create, false, nullptr},
        {ModeRandom, Confirm::On, false, Answer::Ok, Question::Create, true, ""},
        {ModeBinary, Confirm::On, false, Answer::Cancel, Question::Create, false, nullptr},
        {ModeBinary, Confirm::On, false, Answer::Ok, Question::Create, true, ""},
        // Confirm on, file present: only ModeOutput asks.
        {ModeOutput, Confirm::On, true, Answer::Cancel, Question::Replace, false, old},
        {ModeOutput, Confirm::On, true, Answer::Ok, Question::Replace, true, ""},
        {ModeInput, Confirm::On, true, Answer::Ok, Question::None, true, old},
        {ModeAppend, Confirm::On, true, Answer::Ok, Question::None, true, old},
        {ModeRandom, Confirm::On, true, Answer::Ok, Question::None, true, old},
        {ModeBinary, Confirm::On, true, Answer::Ok, Question::None, true, old},
        // Confirm off: no question; a missing file is created except for ModeInput.
        {ModeOutput, Confirm::Off, false, Answer::Ok, Question::None, true, ""},
        {ModeInput, Confirm::Off, false, Answer::Ok, Question::None, false, nullptr, NoSuchFile},
        {ModeAppend, Confirm::Off, false, Answer::Ok, Question::None, true, ""},
        {ModeRandom, Confirm::Off, false, Answer::Ok, Question::None, true, ""},
        {ModeBinary, Confirm::Off, false, Answer::Ok, Question::None, true, ""},
        {ModeOutput, Confirm::Off, true, Answer::Ok, Question::None, true, ""},
        {ModeInput, Confirm::Off, true, Answer::Ok, Question::None, true, old},
        {ModeAppend, Confirm::Off, true, Answer::Ok, Question::None, true, old},
        {ModeRandom, Confirm::Off, true, Answer::Ok, Question::None, true, old},
        {ModeBinary, Confirm::Off, true, Answer::Ok, Question::None, true, old},
    };
    // Each row gets its own temporary folder, so files made by one row cannot make the next row's
    // file exist.
    for (const ModeRow &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << row.mode << " confirm " << (row.confirm == Confirm::On) << " exists "
                     << row.exists << " answer " << static_cast<int>(row.answer));
        ScopedTempDir dir;
        if (row.exists)
            WriteBytes(dir.File("FILE.DAT"), old);
        ScriptedDialogs dialogs;
        // Answers are queued in the order the boxes appear: the question first, then the failure
        // box.
        if (row.question != Question::None)
            dialogs.QueueAnswer(row.answer);
        if (row.failure)
            dialogs.QueueAnswer(Answer::Ok);
        FileLayer files;
        const std::int16_t handle =
            OpenGuarded(files, dialogs, "FILE.DAT", row.mode, RecordLength, row.confirm);

        EXPECT_EQ(handle, row.opened ? 1 : 0);
        EXPECT_EQ(files.OpenCount(), row.opened ? 1 : 0);
        // No answer left over proves that every expected box was shown; a missing box would leave
        // its answer unused.
        EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
        // For example, Input with confirm on, a missing file and Ok expects the question plus the
        // failure box, 1 + 1 = 2.
        ASSERT_EQ(dialogs.boxes.size(), (row.question == Question::None ? 0u : 1u) + (row.failure ? 1u : 0u));
        if (row.failure) {
            EXPECT_EQ(dialogs.boxes.back().text, QString::fromUtf8(row.failure));
            EXPECT_EQ(dialogs.boxes.back().style, Buttons::Ok | Icon::Exclamation);
            EXPECT_EQ(dialogs.boxes.back().title, QStringLiteral("File Error"));
        }
        if (row.question == Question::Create) {
            EXPECT_EQ(dialogs.boxes[0].text,
                      QStringLiteral("The file FILE.DAT does not exist. Do you want to create it?"));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::OkCancel);
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Create File?"));
        } else if (row.question == Question::Replace) {
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Replace contents of FILE.DAT?"));
            EXPECT_EQ(dialogs.boxes[0].style, Buttons::OkCancel | Icon::Exclamation);
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Replace File?"));
        }
        // Handles are closed before the file is looked at on disk.
        files.CloseAll();
        // A null "after" demands that no file exists, so cancelling "Create File?" or failing an
        // Input open leaves nothing behind.
        EXPECT_EQ(testing::FileExists(dir.File("FILE.DAT")), row.after != nullptr);
        if (row.after) {
            EXPECT_EQ(ReadBytes(dir.File("FILE.DAT")), QByteArray(row.after));
        }
    }
}

// Modes 0, 6 and -1 yield handle 0 with no error box; with confirm on the question for a missing
// file still comes first, so the mode is checked only after it.
TEST(OpenGuardedTest, ModeOutsideOneToFiveOpensNothingWithoutABox)
{
    for (std::int16_t mode : {0, 6, -1}) {
        ScopedTempDir dir;
        // "THERE" exists, so the confirm-off call asks nothing; "NEW" is missing, so the
        // confirm-on call asks "Create File?" and still makes no file after Ok.
        WriteBytes(dir.File("THERE"), "x");
        ScriptedDialogs dialogs;
        FileLayer files;
        EXPECT_EQ(OpenGuarded(files, dialogs, "THERE", mode, RecordLength, Confirm::Off), 0);
        EXPECT_TRUE(dialogs.boxes.empty());
        // With confirm on the question comes first.
        dialogs.QueueAnswer(Answer::Ok);
        const std::int16_t handle = OpenGuarded(files, dialogs, "NEW", mode, RecordLength, Confirm::On);
        EXPECT_EQ(handle, 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Create File?"));
        EXPECT_EQ(files.OpenCount(), 0);
        EXPECT_FALSE(testing::FileExists(dir.File("NEW")));
    }
}

// Each number in the table maps to one text, one button style and, from the answer given, one
// action; FileErrorText must return the same text without showing a box.
TEST(FileErrorBoxTest, EachNumberHasItsTextCodeAndAction)
{
    struct Row {
        std::int16_t number;
        const char *text;
        BoxStyle style;
        Answer answer;
        std::int16_t action;
    };
    // Only 68 offers Retry and Cancel; Abort maps to cancel, Ignore to ignore, and an answer
    // outside the known set such as 7 to ActionUnhandled.
    const Row rows[] = {
        {52, "That filename is illegal.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {54, "Can't open your file for that type of access.", Buttons::Ok | Icon::Exclamation, Answer::Ok,
         ActionCancel},
        {55, "That file is already open.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {57, "The disk is full.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {62,
         "This file has a nonstandard end-of-file marker, or an attempt was made to read beyond the "
         "end-of-file marker.",
         Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {64, "That filename is illegal.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {68, "That device appears to be unavailable.", Buttons::RetryCancel | Icon::Exclamation,
         Answer::Retry, ActionRetry},
        {68, "That device appears to be unavailable.", Buttons::RetryCancel | Icon::Exclamation,
         Answer::Cancel, ActionCancel},
        {71, "The disk is not ready.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        {76, "That path doesn't exist.", Buttons::Ok | Icon::Exclamation, Answer::Ok, ActionCancel},
        // Answers the two button sets never give.
        {71, "The disk is not ready.", Buttons::Ok | Icon::Exclamation, Answer::Abort, ActionCancel},
        {71, "The disk is not ready.", Buttons::Ok | Icon::Exclamation, Answer::Ignore, ActionIgnore},
        {71, "The disk is not ready.", Buttons::Ok | Icon::Exclamation, static_cast<Answer>(7),
         ActionUnhandled},
    };
    for (const Row &row : rows) {
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(row.answer);
        EXPECT_EQ(AskFileErrorAction(dialogs, row.number), row.action) << row.number;
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(row.text));
        EXPECT_EQ(dialogs.boxes[0].style, row.style);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(FileErrorText(row.number), QString::fromUtf8(row.text));
    }
    // Numbers outside the table, including 53, 61, 67 and 70, show no box and return
    // ActionUnhandled with empty text; later tests rely on this when they expect a box naming the
    // file and the host's reason instead.
    for (std::int16_t number : {0, 53, 61, 63, 67, 70, 75, 999, -1}) {
        ScriptedDialogs dialogs;
        EXPECT_EQ(AskFileErrorAction(dialogs, number), ActionUnhandled) << number;
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_TRUE(FileErrorText(number).isEmpty());
    }
}

// Scripted boxes that also run something while a box is up, as a user might change the world.
class HookedDialogs : public ScriptedDialogs {
public:
    // The hook runs before the scripted answer is taken and the box recorded, so it can change
    // files while the box is up, as a user could.
    Answer MessageBox(const QString &text, BoxStyle style, const QString &title) override
    {
        if (onBox)
            onBox();
        return ScriptedDialogs::MessageBox(text, style, title);
    }
    // Left empty, no hook runs and the boxes behave as plain scripted ones.
    std::function<void()> onBox;
};

// Handle 1 is held by OTHER, so the open takes 2; freeing 1 during the device box must not move
// the retried open to 1, so the handle is chosen once, before the first attempt.
TEST(OpenGuardedRetryTest, RetriedOpenKeepsTheHandleTakenBefore)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("OTHER"), "x");
    FaultyFileSystem fs;
    FileLayer files(fs);
    files.Open(1, "OTHER", ModeInput, 0);
    // Only the next open fails, with ENXIO, which shows the device-unavailable box (68); the retry
    // then succeeds and creates the file.
    fs.FailNext(Op::Open, ENXIO);
    HookedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);     // "Create File?"
    dialogs.QueueAnswer(Answer::Retry);  // the device box
    int boxes = 0;
    // The hook counts boxes: box 1 is "Create File?", box 2 is the device box, so handle 1 is
    // closed only once the first open has already failed.
    dialogs.onBox = [&] {
        if (++boxes == 2)
            files.Close(1);  // handle 1 becomes free while the box is up
    };
    const std::int16_t handle =
        OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::On);
    EXPECT_EQ(handle, 2);
    // After Retry the open is tried again directly; "Create File?" is not asked a second time.
    ASSERT_EQ(dialogs.boxes.size(), 2u);  // no second question after the retry
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Create File?"));
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("That device appears to be unavailable."));
    EXPECT_EQ(dialogs.boxes[1].style, Buttons::RetryCancel | Icon::Exclamation);
    EXPECT_TRUE(files.IsOpen(2));
    EXPECT_TRUE(testing::FileExists(dir.File("PAGES.DAT")));
}

TEST(OpenGuardedRetryTest, RetryCanRepeatAndCancelGivesZero)
{
    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files(fs);
    // The open fault stays for every attempt here, so each Retry meets ENXIO again until Cancel.
    fs.FailNext(Op::Open, ENXIO, 0, -1);
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Retry);
    dialogs.QueueAnswer(Answer::Retry);
    dialogs.QueueAnswer(Answer::Cancel);
    const std::int16_t handle =
        OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
    EXPECT_EQ(handle, 0);
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes.back().text, QStringLiteral("That device appears to be unavailable."));
    // One first attempt plus two retries makes three opens; Cancel returns 0 without a fourth.
    EXPECT_EQ(fs.Calls(Op::Open), 3);
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_FALSE(testing::FileExists(dir.File("PAGES.DAT")));
}

// Stat and the directory listing both fail, so the existence check itself shows the device box;
// after Retry it runs again, finds the file missing and only then asks "Create File?".
TEST(OpenGuardedRetryTest, RetriedExistenceTestIsFollowedByTheQuestion)
{
    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files(fs);
    fs.FailNext(Op::Stat, ENXIO, 0, -1);
    fs.FailNext(Op::ListDirectory, ENXIO, 0, -1);
    HookedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Retry);
    dialogs.QueueAnswer(Answer::Ok);
    // Clearing the faults while the first box is up lets the retried existence check succeed.
    dialogs.onBox = [&] { fs.Clear(); };  // the device comes back while the box is up
    EXPECT_EQ(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::On), 1);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That device appears to be unavailable."));
    EXPECT_EQ(dialogs.boxes[1].title, QStringLiteral("Create File?"));
}

// Every failure is told in one box: the file-error box for a number in its table, with its
// text (57 stays "The disk is full."); otherwise a box naming the file and the host's reason.
TEST(OpenGuardedTest, EveryFailureIsToldInOneBox)
{
    // One injected failure and the one box expected for it; the number is the file-error number
    // the failure maps to.
    struct Row {
        const char *what;
        int hostError;  // at the open; 0 for none
        const char *name;
        std::int16_t number;
        const char *text;
        int skip = 0;          // opens that go through first
        bool missing = false;  // with confirm on, "Create File?" comes first
    };
    // 76, 71, 57 and 52 are in the table and show its text; 61, 70 and 67 are not, so the box
    // names the file and the host's reason.
    const Row rows[] = {
        {"missing directory", 0, "NODIR/PAGES.DAT", 76, "That path doesn't exist."},
        {"disk not ready", ENOMEDIUM, "PAGES.DAT", 71, "The disk is not ready."},
        {"input/output error", EIO, "PAGES.DAT", 57, "The disk is full."},
        {"over-long name", ENAMETOOLONG, "PAGES.DAT", 52, "That filename is illegal."},
        {"full disk", ENOSPC, "PAGES.DAT", 61, "PAGES.DAT could not be opened: no space left on device."},
        {"access refused", EACCES, "PAGES.DAT", 70, "PAGES.DAT could not be opened: permission denied."},
        {"read-only file system", EROFS, "PAGES.DAT", 70,
         "PAGES.DAT could not be opened: read-only file system."},
        {"too many open files", EMFILE, "PAGES.DAT", 67,
         "PAGES.DAT could not be opened: too many open files."},
        // A missing file is looked for first, then made.
        {"new file on a read-only file system", EROFS, "NEW.DAT", 70,
         "NEW.DAT could not be opened: read-only file system.", 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (Confirm confirm : {Confirm::Off, Confirm::On}) {
            ScopedTempDir dir;
            // PAGES.DAT exists in every row, so only NEW.DAT is a missing file, and the checks at
            // the end show it is never replaced or emptied.
            WriteBytes(dir.File("PAGES.DAT"), "old");
            FaultyFileSystem fs;
            if (row.hostError)
                fs.FailNext(Op::Open, row.hostError, row.skip);
            FileLayer files(fs);
            ScriptedDialogs dialogs;
            // Only a missing file with confirm on asks first, so two boxes are then expected and
            // the error box is the last.
            const bool asked = confirm == Confirm::On && row.missing;
            if (asked)
                dialogs.QueueAnswer(Answer::Ok);  // "Create File?"
            dialogs.QueueAnswer(Answer::Ok);
            const std::int16_t handle =
                OpenGuarded(files, dialogs, row.name, ModeRandom, RecordLength, confirm);
            EXPECT_EQ(handle, 0);
            EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
            ASSERT_EQ(dialogs.boxes.size(), asked ? 2u : 1u);
            EXPECT_EQ(dialogs.boxes.back().text, QString::fromUtf8(row.text));
            EXPECT_EQ(dialogs.boxes.back().style, Buttons::Ok | Icon::Exclamation);
            EXPECT_EQ(dialogs.boxes.back().title, QStringLiteral("File Error"));
            EXPECT_EQ(files.OpenCount(), 0);
            // No NEW.DAT is left behind after its failed create, and PAGES.DAT keeps "old".
            EXPECT_EQ(testing::Entries(dir.Path()), QStringList{"PAGES.DAT"});
            EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), QByteArray("old"));
        }
    }
}

// A folder, a pipe, a socket or a device typed as the name: no question, one box saying that it
// cannot be a page file and why, nothing opened, made or replaced, and no wait on the pipe,
// also in the modes that would wait for its other end or empty a file.
TEST(OpenGuardedTest, ANameThatLeadsToNoPlainFileIsRefusedWithItsReason)
{
    ScopedTempDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Folder"));
    ASSERT_EQ(mkfifo("Pipe", 0600), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "Socket");
    // Binding makes the socket appear as an entry named "Socket", giving a name that leads to a
    // socket.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    struct Row {
        QString name;
        QString reason;
        mode_t type;  // of what the name leads to, before and after
        const char *path;
    };
    // Upper-cased names such as "FOLDER" and "/DEV/ZERO" reach their lower-case entries, so the
    // kind of entry is judged after the case-blind lookup.
    const Row rows[] = {
        {"FOLDER", "it is a folder, not a page file", S_IFDIR, "Folder"},
        {"PIPE", "it is a pipe, not a page file", S_IFIFO, "Pipe"},
        {"SOCKET", "it is a socket, not a page file", S_IFSOCK, "Socket"},
        {"/dev/null", "it is a device, not a page file", S_IFCHR, "/dev/null"},
        {"/DEV/ZERO", "it is a device, not a page file", S_IFCHR, "/dev/zero"},
    };
    const QStringList before = testing::Entries(dir.Path());
    for (const Row &row : rows) {
        for (Confirm confirm : {Confirm::On, Confirm::Off}) {
            // Input would wait for a writer on the pipe and Output would empty a file, so these
            // modes cover a hang and a replacement as well as the plain Random open.
            for (std::int16_t mode : {ModeInput, ModeOutput, ModeRandom}) {
                SCOPED_TRACE(::testing::Message() << row.name.toStdString() << " confirm "
                                                  << (confirm == Confirm::On) << " mode " << mode);
                ScriptedDialogs dialogs;
                // One Ok for the refusal box; no answer remains for a question, so any question
                // would leave the count wrong.
                dialogs.QueueAnswer(Answer::Ok);
                FileLayer files;
                const std::int16_t handle =
                    OpenGuarded(files, dialogs, row.name, mode, RecordLength, confirm);
                EXPECT_EQ(handle, 0);
                EXPECT_EQ(files.OpenCount(), 0);
                EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
                ASSERT_EQ(dialogs.boxes.size(), 1u);
                EXPECT_EQ(dialogs.boxes[0].text, row.name + " could not be opened: " + row.reason + ".");
                EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
                EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
                struct stat st;
                // The entry keeps its type, e.g. Output with confirm off has not swapped the
                // folder for an empty plain file.
                ASSERT_EQ(stat(row.path, &st), 0);
                EXPECT_EQ(st.st_mode & S_IFMT, row.type);
            }
        }
    }
    // No entry was added or removed by any combination.
    EXPECT_EQ(testing::Entries(dir.Path()), before);
    close(listening);
}

// Another FileLayer in this same process holds the file through its lock, and the lower-case
// "pages.dat" still finds it, so the refusal is the already-open box.
TEST(OpenGuardedTest, AFileOpenElsewhereIsAlreadyOpen)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), testing::PageFileBytes(1));
    FileLayer elsewhere;
    testing::OpenPageFile(elsewhere, "PAGES.DAT");
    FileLayer files;
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    const std::int16_t handle =
        OpenGuarded(files, dialogs, "pages.dat", ModeRandom, RecordLength, Confirm::On);
    EXPECT_EQ(handle, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // The second line names who holds it, as its lock file tells.
    const QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("That file is already open."));
    // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
    // gethostname truncates it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The holder is this very process, so its effective user name, host name and process id must
    // appear in the second line.
    const QString prefix = QStringLiteral("Tallimor has it open for %1 on %2 (process %3) since ")
                               .arg(QString::fromLocal8Bit(getpwuid(geteuid())->pw_name),
                                    QString::fromLocal8Bit(host), QString::number(getpid()));
    EXPECT_TRUE(lines[1].startsWith(prefix)) << lines[1].toStdString();
    // The time follows the prefix and the line's last character is dropped; shown to the minute,
    // it may differ from now by up to a minute, and 120 seconds also allows for a slow run.
    const QDateTime since =
        QDateTime::fromString(lines[1].mid(prefix.size()).chopped(1), QStringLiteral("d MMM yyyy, HH:mm"));
    EXPECT_LE(std::abs(since.secsTo(QDateTime::currentDateTime())), 120);
}

}  // namespace
}  // namespace tallimor
