// A journal in the program's folder, where the page file's own folder takes no new file: it
// belongs to that one file, and the run it was cut short in finishes it at its next open.
#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "store/shorten.h"
#include "tests/store/journal_fixtures.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_as.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::FileOfPages;
using testing::Op;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::RunAs;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

// The journal's name in the program's folder for the file at `path`.
QString FallbackOf(const QString &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    return QStringLiteral(".~~Jnl~~.PAGES.DAT.%1-%2")
        .arg(static_cast<qulonglong>(st.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(st.st_ino), 0, 16);
}

// Opens `name` as the user does and says whether it opened with no box and holds `pages`.
bool OpensQuietlyHolding(const QString &name, const QByteArray &pages)
{
    return testing::OpensWithoutAWord(name) && ReadBytes(name) == pages;
}

// A user who may write PAGES.DAT but not its folder deletes page 1; the deletion is cut short
// and kept in the program's folder. A same-named copy of the file in another folder, with the
// same bytes, never takes that journal, not even where the journal's name gives the copy's
// numbers (a remount, an inode used again); the journal stays. The file it was made for
// finishes the deletion at its next open. Real users: needs root.
TEST(ProgramFolderJournalTest, BelongsToTheOneFileItWasMadeFor)
{
    if (::geteuid() != 0) {
        std::printf("[ note ] a folder that takes no new file is not tried: that needs root\n");
        return;
    }
    constexpr uid_t User = 41011;
    constexpr gid_t Group = 42011;
    ScopedTempDir dir;  // the program's folder
    const QByteArray base = QFile::encodeName(dir.Path());
    ASSERT_EQ(chmod(base.constData(), 0777), 0);
    ASSERT_TRUE(QDir(dir.Path()).mkdir("locked") && QDir(dir.Path()).mkdir("copy"));
    for (const char *name : {"locked/PAGES.DAT", "copy/PAGES.DAT"}) {
        WriteBytes(dir.File(name), PageFileBytes(5));
        ASSERT_EQ(chown(QFile::encodeName(dir.File(name)).constData(), User, Group), 0);
    }
    ASSERT_EQ(chown(QFile::encodeName(dir.File("copy")).constData(), User, Group), 0);
    ASSERT_EQ(chmod(QFile::encodeName(dir.File("locked")).constData(), 0555), 0);

    EXPECT_TRUE(RunAs(User, {Group}, [] { return testing::LeaveADeletionCutShort("locked/PAGES.DAT", 5); }));
    const QString journal = dir.File(FallbackOf(dir.File("locked/PAGES.DAT")));
    const QByteArray held = ReadBytes(journal);
    ASSERT_TRUE(held.startsWith("TLMJRNL3"));

    // The copy, by its own numbers and by a journal given its numbers: never taken.
    EXPECT_TRUE(RunAs(User, {Group}, [] { return OpensQuietlyHolding("copy/PAGES.DAT", PageFileBytes(5)); }));
    const QString asTheCopys = dir.File(FallbackOf(dir.File("copy/PAGES.DAT")));
    ASSERT_TRUE(QFile::rename(journal, asTheCopys));
    EXPECT_TRUE(RunAs(User, {Group}, [] { return OpensQuietlyHolding("copy/PAGES.DAT", PageFileBytes(5)); }));
    EXPECT_EQ(ReadBytes(asTheCopys), held);
    ASSERT_TRUE(QFile::rename(asTheCopys, journal));

    // The file it was made for: finished.
    EXPECT_TRUE(RunAs(User, {Group}, [] {
        return OpensQuietlyHolding("locked/PAGES.DAT", FileOfPages({2, 3, 4, 5}));
    }));
    EXPECT_FALSE(testing::FileExists(journal));
}

}  // namespace
}  // namespace tallimor
