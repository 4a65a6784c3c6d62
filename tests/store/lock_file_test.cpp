// The lock file beside an open page file: made at the open, kept fresh, removed at the close;
// one another copy holds refuses the open with error 55 and names it; a plainly stale one is
// taken over; a folder that takes no new file leaves the descriptor's lock alone.
#include "store/lock_file.h"
#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "store/refused_names.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor {
namespace {

using namespace testing;

const QString Page = QStringLiteral("PAGES.DAT");
const QString Lock = QStringLiteral(".~~Lck~~.PAGES.DAT");

// Returns the first line with its line end trimmed off, or an empty array when the file can't be
// opened, so a missing id file shows up as an empty value.
QByteArray FirstLineOf(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
}

// Reads the process start time from /proc/<pid>/stat, searching from the last ')' because the
// command name may hold spaces or brackets. The first token after it is field 3, so index 19 is
// field 22, the start time counted from boot.
std::int64_t StartOf(pid_t pid)
{
    const QByteArray stat = FirstLineOf(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1().constData());
    return stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ').value(19).toLongLong();
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A lock file as a copy of the program writes it.
QByteArray LockContents(const QByteArray &machine, const QByteArray &boot, std::int64_t pid,
                        std::int64_t start, std::int64_t refreshed)
{
    // The since line is always one minute before refreshed. The user and host are fixed, and the
    // refusal message is expected to name them.
    return "Tallimor lock file: the page file beside it is open.\nuser=alice\nhost=pc-a\nmachine=" + machine +
           "\nboot=" + boot + "\npid=" + QByteArray::number(static_cast<qint64>(pid)) +
           "\nstart=" + QByteArray::number(static_cast<qint64>(start)) +
           "\nsince=" + QByteArray::number(static_cast<qint64>(refreshed - 60)) +
           "\nrefreshed=" + QByteArray::number(static_cast<qint64>(refreshed)) + '\n';
}

// Puts a lock file at `path` whose file system time is `age` seconds ago.
void PutLock(const QString &path, const QByteArray &contents, std::int64_t age)
{
    WriteBytes(path, contents);
    // Both the access time and the change time are set back by `age`. This lets a case make the
    // file's age differ from the refreshed time written inside it.
    const timespec times[2] = {{static_cast<time_t>(Now() - age), 0}, {static_cast<time_t>(Now() - age), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A process that runs until the test ends it.
class RunningProcess {
public:
    // The child sleeps in pause() until a signal ends it. Its pid therefore stays live with a
    // fixed start time while the test compares it.
    RunningProcess()
    {
        pid_ = fork();
        if (pid_ == 0) {
            pause();
            _exit(0);
        }
    }
    ~RunningProcess()
    {
        // Reaping after the kill keeps the child from being left as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_;
};

// The number of a process that has ended.
pid_t EndedProcess()
{
    // The child exits at once and is reaped before the pid is returned, so no process holds that
    // number when the test uses it.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(LockFileTest, MadeAtTheOpenNamingThisProcessAndRemovedAtTheClose)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(Page), PageFileBytes(2));
    {
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, Page);
        const QByteArray held = ReadBytes(dir.File(Lock));
        EXPECT_TRUE(held.contains("\npid=" + QByteArray::number(getpid()) + '\n')) << held.toStdString();
        EXPECT_TRUE(held.contains("\nmachine=" + FirstLineOf("/etc/machine-id") + '\n'));
        // The mask 0022 checks that neither group nor others have write permission.
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(dir.File(Lock)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0022, 0u);  // nobody but its maker writes it
        files.Close(handle);
        EXPECT_FALSE(FileExists(dir.File(Lock)));

        // Gone also with the file layer, and not taken by a read.
        OpenPageFile(files, Page);
        // Handle 5 opens the same page file for input only. The lock file existing after its close
        // shows the read neither made nor removed it.
        files.Open(5, Page, ModeInput, 0);
        EXPECT_TRUE(FileExists(dir.File(Lock)));
        files.Close(5);
        EXPECT_TRUE(FileExists(dir.File(Lock)));
    }
    // The layer went out of scope with the page file still open, so its destructor must have
    // removed the lock.
    EXPECT_FALSE(FileExists(dir.File(Lock)));
    EXPECT_EQ(ReadBytes(dir.File(Page)), PageFileBytes(2));
}

TEST(LockFileTest, ALockFileFoundIsTakenOverOnlyWhenPlainlyStale)
{
    const QByteArray machine = FirstLineOf("/etc/machine-id");
    const QByteArray boot = FirstLineOf("/proc/sys/kernel/random/boot_id");
    ASSERT_FALSE(machine.isEmpty());
    RunningProcess running;
    const std::int64_t start = StartOf(running.Pid());
    const pid_t ended = EndedProcess();
    const QByteArray elsewhere = "0123456789abcdef0123456789abcdef";
    // On this machine the holder counts as stale when its boot id differs, its pid is not running,
    // or its start time does not match. From another machine only age counts: refreshed ten
    // minutes ago is stale, 100 seconds is not. The clock-behind case shows that a recent file
    // time alone also keeps it. Unreadable or empty contents are judged by file age only.
    struct Case {
        const char *what;
        QByteArray contents;
        std::int64_t age;  // of the file, in seconds
        bool takenOver;
    } cases[] = {
        {"this machine, a process that has ended", LockContents(machine, boot, ended, 1, Now()), 0, true},
        {"this machine, a process that runs", LockContents(machine, boot, running.Pid(), start, Now() - 600),
         600, false},
        {"this machine, the number of a process started at another time",
         LockContents(machine, boot, running.Pid(), start + 1, Now()), 0, true},
        {"this machine, an earlier boot", LockContents(machine, "earlier", running.Pid(), start, Now()), 0,
         true},
        {"another machine, rewritten ten minutes ago", LockContents(elsewhere, "b", 1, 1, Now() - 600), 600,
         true},
        {"another machine, rewritten just now", LockContents(elsewhere, "b", 1, 1, Now()), 0, false},
        {"another machine, rewritten within the bound", LockContents(elsewhere, "b", 1, 1, Now() - 100), 100,
         false},
        {"another machine whose clock is behind, its file changed just now",
         LockContents(elsewhere, "b", 1, 1, Now() - 600), 0, false},
        {"unreadable contents, changed just now", "#%!", 0, false},
        {"unreadable contents, ten minutes old", "#%!", 600, true},
        {"empty, ten minutes old", "", 600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        WriteBytes(dir.File(Page), PageFileBytes(2));
        PutLock(dir.File(Lock), c.contents, c.age);
        FileLayer files;
        ScriptedDialogs dialogs;
        // A refusal raises exactly one error box, so only those cases queue the Ok that dismisses
        // it.
        if (!c.takenOver)
            dialogs.QueueAnswer(Answer::Ok);
        const std::int16_t handle = OpenGuarded(files, dialogs, Page, ModeRandom, RecordLength, Confirm::Off);
        if (c.takenOver) {
            EXPECT_NE(handle, 0);
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_TRUE(ReadBytes(dir.File(Lock)).contains("\npid=" + QByteArray::number(getpid()) + '\n'));
            // Taking over leaves exactly the lock and the page file in the folder, with no renamed
            // copy of the old lock beside them.
            EXPECT_EQ(Entries(dir.Path()), QStringList({Lock, Page}));  // nothing left aside
            files.CloseAll();
            EXPECT_FALSE(FileExists(dir.File(Lock)));
            continue;
        }
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(files.OpenCount(), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        const QStringList lines = dialogs.boxes[0].text.split(u'\n');
        EXPECT_EQ(lines.value(0), QStringLiteral("That file is already open."));
        // Readable contents let the message name the holder's user, host and process. Unreadable
        // or empty ones give the general wording.
        if (c.contents.isEmpty() || c.contents.startsWith('#'))
            EXPECT_EQ(lines.value(1),
                      QStringLiteral("Another copy of Tallimor has it open, on this computer or another."));
        else
            EXPECT_TRUE(
                lines.value(1).startsWith(QStringLiteral("Tallimor has it open for alice on pc-a (process ")))
                << lines.value(1).toStdString();
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(ReadBytes(dir.File(Lock)), c.contents);  // left as it was
        EXPECT_EQ(Entries(dir.Path()), QStringList({Lock, Page}));
        // The refused open left the other copy's lock untouched. A later check still reports
        // AlreadyOpen.
        EXPECT_EQ(ErrorOf([&] { files.CheckNotOpenElsewhere(Page); }), FileErrors::AlreadyOpen);
    }
}

TEST(LockFileTest, AFolderThatTakesNoNewFileLeavesTheDescriptorsLockAlone)
{
    // Each errno stands for a folder where a new file can't be created.
    for (const int error : {EACCES, EPERM, EROFS}) {
        SCOPED_TRACE(error);
        ScopedTempDir dir;
        WriteBytes(dir.File(Page), PageFileBytes(2));
        FaultyFileSystem fs;
        // Makes opening any path containing "~~Lck~~" fail with `error`, so only the lock file's
        // creation is refused.
        fs.Add({Op::Open, error, 0, -1, "~~Lck~~", false});
        FileLayer files(fs);
        // The page file still opens without a lock file beside it.
        const std::int16_t handle = OpenPageFile(files, Page);
        EXPECT_FALSE(FileExists(dir.File(Lock)));
        FileLayer second;
        // A second layer in the same process is still refused by the lock on the open descriptor.
        EXPECT_EQ(ErrorOf([&] { OpenPageFile(second, Page); }), FileErrors::AlreadyOpen);  // as before
        // Writing and closing work normally after the lock file failed to appear.
        WriteRecord(files, handle, 1, NumberedPage(7));
        files.Close(handle);
    }
}

TEST(LockFileTest, TheHolderRewritesItWhenDueAndLeavesOneTakenOverByAnother)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(Page), PageFileBytes(2));
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, Page);
    QByteArray held = ReadBytes(dir.File(Lock));
    const qsizetype at = held.indexOf("\nrefreshed=");
    ASSERT_GT(at, 0);
    // Rewrites the lock with refreshed=0, as if it had not been renewed since the epoch, while
    // keeping the rest of its lines.
    const QByteArray old = held.left(at) + "\nrefreshed=0\n";
    {
        QFile file(dir.File(Lock));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(0));
        ASSERT_EQ(file.write(old), old.size());
    }
    files.RefreshLocks();  // written just now: not yet due
    EXPECT_EQ(ReadBytes(dir.File(Lock)), old);
    // Passing true forces the rewrite even though this layer last wrote the file only moments ago.
    files.RefreshLocks(true);
    held = ReadBytes(dir.File(Lock));
    // Eleven is the length of "\nrefreshed=", so the slice starts at the number.
    const std::int64_t refreshed = held.mid(held.indexOf("\nrefreshed=") + 11).trimmed().toLongLong();
    EXPECT_LE(Now() - refreshed, 5);
    EXPECT_TRUE(held.endsWith('\n'));

    // Another copy took it over (it judged this one stale): this one's close leaves that one.
    WriteBytes(dir.File(QStringLiteral("other")), "another copy's");
    // The bare names resolve in the temporary folder, just as the bare page name did at the open.
    // The rename puts the other copy's file in place of this one's lock.
    ASSERT_EQ(rename("other", QFile::encodeName(Lock).constData()), 0);
    // The file at the lock path is no longer the one this layer wrote, so the close leaves it in
    // place.
    files.Close(handle);
    EXPECT_EQ(ReadBytes(dir.File(Lock)), QByteArray("another copy's"));
}

TEST(LockFileTest, ALockFilesNameIsNoPageFilesName)
{
    FileSystem &fs = HostFileSystem();
    // The match ignores case and looks only at the last part of a path.
    for (const char *name : {".~~Lck~~.PAGES.DAT", ".~~lck~~.x", "SUB/.~~LCK~~.PAGES.DAT"})
        EXPECT_TRUE(IsTempFileName(fs, QString::fromLatin1(name))) << name;
    // Without the leading dot the name is an ordinary page file name.
    EXPECT_FALSE(IsTempFileName(fs, QStringLiteral("~~Lck~~.PAGES.DAT")));
}

}  // namespace
}  // namespace tallimor
