// A page file on a share that removes no file while it is open and gives a new hidden file more
// permission bits than the page file has (an SMB share through smbnetfs: DOS attributes shown as
// execute bits): a save works with its journal in the program's folder, or, where that folder is
// on the share too, is refused with the same reason every time; no empty journal nor lock file is
// left behind.
#include "store/file_layer.h"
#include "store/page_record.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace tallimor {
namespace {

using namespace testing;

// `everywhere`: the program's folder is on the share too; otherwise only the folder "share" is.
class ShareFileSystem : public FaultyFileSystem {
public:
    explicit ShareFileSystem(bool everywhere) : everywhere_(everywhere) {}
    int Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions) override
    {
        const int fd = FaultyFileSystem::Open(path, options, permissions);
        if (fd >= 0)
            open_[fd] = path;
        return fd;
    }
    int Close(int fd) override
    {
        open_.erase(fd);
        return FaultyFileSystem::Close(fd);
    }
    int Remove(const QByteArray &path) override
    {
        for (const auto &[fd, opened] : open_)
            if (OnShare(path) && opened == path)
                return -EBUSY;  // a sharing violation
        return FaultyFileSystem::Remove(path);
    }
    int StatOpen(int fd, FileStatus *status) override
    {
        const int r = FaultyFileSystem::StatOpen(fd, status);
        const auto it = open_.find(fd);
        if (r == 0 && it != open_.end())
            Hidden(it->second, status);
        return r;
    }
    int Lstat(const QByteArray &path, FileStatus *status) override
    {
        const int r = FaultyFileSystem::Lstat(path, status);
        if (r == 0)
            Hidden(path, status);
        return r;
    }

private:
    bool OnShare(const QByteArray &path) const { return everywhere_ || path.startsWith("share/"); }
    void Hidden(const QByteArray &path, FileStatus *status) const
    {
        if (OnShare(path) && path.mid(path.lastIndexOf('/') + 1).startsWith('.'))
            status->permissions |= 0001;
    }
    bool everywhere_;
    std::map<int, QByteArray> open_;
};

TEST(ShareMediaTest, ASaveWorksWithItsJournalInTheProgramsFolderAndLeavesNothing)
{
    ScopedTempDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("share")));
    ShareFileSystem fs(false);
    const QString page = QStringLiteral("share/PAGES.DAT");
    WriteBytes(dir.File(page), PageFileBytes(3));
    ASSERT_TRUE(QFile::setPermissions(
        dir.File(page), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QByteArray expected = PageFileBytes(3);
    {
        FileLayer files(fs);
        const std::int16_t handle = OpenPageFile(files, page);
        for (const int n : {2, 3, 1}) {
            SCOPED_TRACE(n);
            WriteRecord(files, handle, n, NumberedPage(90 + n));
            expected.replace(RecordOffset(n), RecordLength, EncodeRecord(NumberedPage(90 + n)));
        }
        files.Close(handle);
    }
    EXPECT_EQ(ReadBytes(dir.File(page)), expected);
    EXPECT_EQ(Entries(dir.File(QStringLiteral("share"))), QStringList({QStringLiteral("PAGES.DAT")}));
    EXPECT_EQ(Entries(dir.Path()), QStringList({QStringLiteral("share")}));
}

TEST(ShareMediaTest, WhereNoJournalCanBeMadeEverySaveTellsTheSameReason)
{
    ScopedTempDir dir;
    ShareFileSystem fs(true);
    const QString page = QStringLiteral("PAGES.DAT");
    WriteBytes(dir.File(page), PageFileBytes(3));
    ASSERT_TRUE(QFile::setPermissions(dir.File(page), QFile::ReadOwner | QFile::WriteOwner));
    FileLayer files(fs);
    const std::int16_t handle = OpenPageFile(files, page);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            WriteRecord(files, handle, 2, NumberedPage(90));
            ADD_FAILURE() << "saved";
        } catch (const FileError &error) {
            EXPECT_EQ(error.Fault(), FileFault::JournalNotMade);
            EXPECT_EQ(error.Kind(), FileErrorKind::Failed);
        }
        EXPECT_EQ(Entries(dir.Path()), QStringList({QStringLiteral(".~~Lck~~.PAGES.DAT"), page}));
    }
    files.Close(handle);
    EXPECT_EQ(Entries(dir.Path()), QStringList({page}));
    EXPECT_EQ(ReadBytes(dir.File(page)), PageFileBytes(3));
}

}  // namespace
}  // namespace tallimor
