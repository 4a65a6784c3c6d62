// A page file on an SMB share mounted through smbnetfs, as a desktop reaches a PC's shared
// folder: the share gives a new hidden file an execute bit the page file lacks and removes no
// file while it is open, so the journal is taken away again and made in the program's folder, and
// nothing is left on the share; another copy that reaches the folder by the server's own path is
// refused by the lock file. Run by smb_share.sh, which names the mounted share in TALLIMOR_SHARE
// and the same folder on the server in TALLIMOR_SHARE_LOCAL.
#include "store/file_layer.h"
#include "store/messages.h"
#include "store/page_record.h"
#include "tests/store/store_test_util.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tallimor {
namespace {

using namespace testing;

class SmbShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        share_ = qEnvironmentVariable("TALLIMOR_SHARE");
        local_ = qEnvironmentVariable("TALLIMOR_SHARE_LOCAL");
        if (share_.isEmpty() || local_.isEmpty())
            GTEST_SKIP() << "run by smb_share.sh, which mounts the share";
        WriteBytes(local_ + QStringLiteral("/PAGES.DAT"), PageFileBytes(3));
        ASSERT_TRUE(QFile::setPermissions(
            local_ + QStringLiteral("/PAGES.DAT"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    void TearDown() override
    {
        if (!local_.isEmpty())
            for (const QString &name : Entries(local_))
                QFile::remove(local_ + u'/' + name);
    }
    QString share_;
    QString local_;
    ScopedTempDir programFolder_;  // current while the test runs: the folder of page files
};

TEST_F(SmbShareTest, SavesWorkAndLeaveNothingOnTheShare)
{
    QByteArray expected = PageFileBytes(3);
    {
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, share_ + QStringLiteral("/PAGES.DAT"));
        for (const int n : {2, 3, 1}) {
            try {
                WriteRecord(files, handle, n, NumberedPage(90 + n));
            } catch (const FileError &error) {
                ADD_FAILURE() << FileErrorMessage(error, QStringLiteral("Page %1 could not be saved").arg(n))
                                     .toStdString();
                continue;
            }
            expected.replace(RecordOffset(n), RecordLength, EncodeRecord(NumberedPage(90 + n)));
        }
        files.Close(handle);
    }
    EXPECT_EQ(ReadBytes(local_ + QStringLiteral("/PAGES.DAT")), expected);
    EXPECT_EQ(Entries(local_), QStringList({QStringLiteral("PAGES.DAT")}));
    EXPECT_EQ(Entries(programFolder_.Path()), QStringList());
}

TEST_F(SmbShareTest, ACopyReachingTheFolderAnotherWayIsRefused)
{
    FileLayer first;
    const std::int16_t handle = OpenPageFile(first, share_ + QStringLiteral("/PAGES.DAT"));
    FileLayer second;
    EXPECT_EQ(ErrorOf([&] { OpenPageFile(second, local_ + QStringLiteral("/PAGES.DAT")); }),
              FileErrors::AlreadyOpen);
    first.Close(handle);
    EXPECT_EQ(Entries(local_), QStringList({QStringLiteral("PAGES.DAT")}));
    EXPECT_EQ(ErrorOf([&] { second.Close(OpenPageFile(second, local_ + QStringLiteral("/PAGES.DAT"))); }), 0);
}

}  // namespace
}  // namespace tallimor
