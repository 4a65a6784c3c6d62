// The test file system's faults aimed at one file: a fault with a path strikes the calls on a
// descriptor opened under that path and no other, and counts only those calls.
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tallimor::testing {
namespace {

TEST(FaultyFileSystemTest, AFaultAimedAtAFileStrikesOnlyItsDescriptorsCalls)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("A.DAT"), "a");
    WriteBytes(dir.File("B.DAT"), "b");
    const QByteArray a = QFile::encodeName(dir.File("A.DAT"));
    const QByteArray b = QFile::encodeName(dir.File("B.DAT"));
    enum File { A, B };
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        // The flushes in turn, and which of them fail.
        std::vector<File> calls;
        std::vector<int> results;
    };
    const Row rows[] = {
        {"B's second flush, A's in between not counted",
         {Op::SyncData, EIO, 1, 1, "/B.DAT", false},
         {A, B, A, A, B, B},
         {0, 0, 0, 0, -EIO, 0}},
        {"every flush of A from its first",
         {Op::SyncData, EIO, 0, -1, "/A.DAT", false},
         {B, A, B, A},
         {0, -EIO, 0, -EIO}},
        {"no path: the second flush of any file, as counted before",
         {Op::SyncData, EIO, 1, 1, {}, false},
         {A, B, A},
         {0, -EIO, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FaultyFileSystem fs;
        const int fds[] = {fs.Open(a, {}, 0), fs.Open(b, {}, 0)};
        ASSERT_GE(fds[A], 0);
        ASSERT_GE(fds[B], 0);
        fs.Add(row.fault);
        for (std::size_t i = 0; i < row.calls.size(); ++i)
            EXPECT_EQ(fs.SyncData(fds[row.calls[i]]), row.results[i]) << "flush " << i;
        EXPECT_EQ(fs.Close(fds[A]), 0);
        EXPECT_EQ(fs.Close(fds[B]), 0);
    }
}

// A descriptor number the host gives again after a close belongs to the file opened last.
TEST(FaultyFileSystemTest, ADescriptorOpenedAgainIsTheNewFiles)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("A.DAT"), "a");
    WriteBytes(dir.File("B.DAT"), "b");
    FaultyFileSystem fs;
    fs.Add({Op::WriteAt, ENOSPC, 0, -1, "/A.DAT", false});
    const int first = fs.Open(QFile::encodeName(dir.File("A.DAT")), {}, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(fs.WriteAt(first, "x", 1, 0), -ENOSPC);
    ASSERT_EQ(fs.Close(first), 0);
    const int second = fs.Open(QFile::encodeName(dir.File("B.DAT")), {}, 0);
    ASSERT_EQ(second, first);
    EXPECT_EQ(fs.WriteAt(second, "x", 1, 0), 1);
    ASSERT_EQ(fs.Close(second), 0);
    EXPECT_EQ(ReadBytes(dir.File("B.DAT")), "x");
}

}  // namespace
}  // namespace tallimor::testing
