// One page file reached through two mounts of one folder, as two PCs reach a shared folder: the
// lock the program takes on its descriptor does not reach across, its lock file does. Run by
// two_mounts.sh, which makes the mounts and names them in TALLIMOR_MOUNT_A and TALLIMOR_MOUNT_B.
#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "tests/store/store_test_util.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

namespace tallimor {
namespace {

using namespace testing;

class TwoMountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a_ = qEnvironmentVariable("TALLIMOR_MOUNT_A");
        b_ = qEnvironmentVariable("TALLIMOR_MOUNT_B");
        if (a_.isEmpty() || b_.isEmpty())
            GTEST_SKIP() << "run by two_mounts.sh, which makes the mounts";
        WriteBytes(A(QStringLiteral("PAGES.DAT")), PageFileBytes(3));
    }
    void TearDown() override
    {
        if (!a_.isEmpty())
            for (const QString &name : Entries(a_))
                QFile::remove(A(name));
    }
    QString A(const QString &name) const { return a_ + u'/' + name; }
    QString B(const QString &name) const { return b_ + u'/' + name; }

    // Opens the page file through mount B as the user does, `refused` or not; the boxes said.
    std::int16_t OpenThroughB(FileLayer &files, ScriptedDialogs &dialogs, bool refused) const
    {
        if (refused)
            dialogs.QueueAnswer(Answer::Ok);
        return OpenGuarded(files, dialogs, B(QStringLiteral("PAGES.DAT")), ModeRandom, RecordLength,
                           Confirm::Off, NameFrom::CommandLine);
    }

    QString a_;
    QString b_;
};

// What the lock file is for: the descriptor's lock taken through one mount lets an open through
// the other take it too.
TEST_F(TwoMountsTest, TheDescriptorsLockDoesNotReachTheOtherMount)
{
    FileSystem &fs = HostFileSystem();
    OpenOptions options;
    const int first = fs.Open(QFile::encodeName(A(QStringLiteral("PAGES.DAT"))), options, 0);
    const int second = fs.Open(QFile::encodeName(B(QStringLiteral("PAGES.DAT"))), options, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    FileStatus a;
    FileStatus b;
    ASSERT_EQ(fs.StatOpen(first, &a), 0);
    ASSERT_EQ(fs.StatOpen(second, &b), 0);
    EXPECT_NE(a.device, b.device);  // two mounts indeed
    EXPECT_EQ(fs.Lock(first), 0);
    EXPECT_EQ(fs.Lock(second), 0);
    static_cast<void>(fs.Close(first));
    static_cast<void>(fs.Close(second));
}

TEST_F(TwoMountsTest, ASecondOpenerThroughTheOtherMountIsRefused)
{
    FileLayer first;
    const std::int16_t handle = first.FreeHandle();
    first.Open(handle, A(QStringLiteral("PAGES.DAT")), ModeRandom, RecordLength);
    {
        FileLayer second;
        ScriptedDialogs dialogs;
        EXPECT_EQ(OpenThroughB(second, dialogs, true), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        const QStringList lines = dialogs.boxes[0].text.split(u'\n');
        EXPECT_EQ(lines.value(0), QStringLiteral("That file is already open."));
        char host[256] = {};
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        EXPECT_TRUE(lines.value(1).contains(
            QStringLiteral(" on %1 (process %2) since ").arg(QString::fromLocal8Bit(host)).arg(getpid())))
            << lines.value(1).toStdString();
        // A command line writer asks the same.
        EXPECT_EQ(ErrorOf([&] { second.CheckNotOpenElsewhere(B(QStringLiteral("PAGES.DAT"))); }),
                  FileErrors::AlreadyOpen);
    }
    // In another process, as another PC's program would be.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLayer other;
        _exit(ErrorOf([&] { other.Open(1, B(QStringLiteral("PAGES.DAT")), ModeRandom, RecordLength); }));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == FileErrors::AlreadyOpen) << status;
    // A read, as the export makes, is not refused.
    FileLayer reader;
    reader.Open(1, B(QStringLiteral("PAGES.DAT")), ModeInput, 0);
    reader.Close(1);

    first.Close(handle);
    FileLayer second;
    ScriptedDialogs dialogs;
    EXPECT_NE(OpenThroughB(second, dialogs, false), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A lock file left by a process of this machine that has ended, or by another machine long ago,
// is taken over through the other mount; a fresh one from another machine is not.
TEST_F(TwoMountsTest, AStaleLockFileIsTakenOverThroughTheOtherMount)
{
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    QFile id(QStringLiteral("/etc/machine-id"));
    ASSERT_TRUE(id.open(QIODevice::ReadOnly));
    const QByteArray machine = id.readLine().trimmed();
    QFile bootFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    ASSERT_TRUE(bootFile.open(QIODevice::ReadOnly));
    const QByteArray boot = bootFile.readLine().trimmed();
    const qint64 now = static_cast<qint64>(std::time(nullptr));
    auto lock = [](const QByteArray &machine, const QByteArray &boot, qint64 pid, qint64 refreshed) {
        return "Tallimor lock file: the page file beside it is open.\nuser=bob\nhost=pc-b\nmachine=" +
               machine + "\nboot=" + boot + "\npid=" + QByteArray::number(pid) +
               "\nstart=1\nsince=" + QByteArray::number(refreshed) +
               "\nrefreshed=" + QByteArray::number(refreshed) + '\n';
    };
    struct Case {
        const char *what;
        QByteArray contents;
        bool takenOver;
    } cases[] = {
        {"this machine, ended", lock(machine, boot, ended, now), true},
        {"another machine, fresh", lock("elsewhere", "b", 1, now), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(A(QStringLiteral(".~~Lck~~.PAGES.DAT")), c.contents);
        FileLayer files;
        ScriptedDialogs dialogs;
        const std::int16_t handle = OpenThroughB(files, dialogs, !c.takenOver);
        EXPECT_EQ(handle != 0, c.takenOver);
        EXPECT_EQ(dialogs.boxes.empty(), c.takenOver);
        files.CloseAll();
        QFile::remove(A(QStringLiteral(".~~Lck~~.PAGES.DAT")));
    }
}

}  // namespace
}  // namespace tallimor
