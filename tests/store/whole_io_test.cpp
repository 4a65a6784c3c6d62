// Whole transfers where the host gives less than asked: a read that ends before the length the
// file was said to have is a failure, never bytes made up, and a write the host takes nothing of,
// without a reason, is a full disk, never tried again for ever.
#include "store/whole_io.h"

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::ScopedTempDir;
using testing::WriteBytes;

// A host that gives `shortBy` bytes less than there are on the next read, then the end of the
// file, and takes nothing of the next `refusedWrites` writes.
class GrudgingFileSystem : public FaultyFileSystem {
public:
    std::int64_t shortBy = 0;
    int refusedWrites = 0;

    std::int64_t ReadAt(int fd, char *data, std::int64_t length, std::int64_t offset) override
    {
        if (ended_)
            return 0;
        if (shortBy == 0)
            return FaultyFileSystem::ReadAt(fd, data, length, offset);
        ended_ = true;
        return FaultyFileSystem::ReadAt(fd, data, std::max<std::int64_t>(length - shortBy, 0), offset);
    }
    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override
    {
        if (refusedWrites > 0) {
            --refusedWrites;
            return 0;
        }
        return FaultyFileSystem::WriteAt(fd, data, length, offset);
    }

private:
    bool ended_ = false;
};

TEST(WholeIoTest, AReadThatEndsEarlyFailsAndNothingIsMadeUp)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(QStringLiteral("F")), QByteArray(1000, 'x'));
    for (const std::int64_t shortBy : {0, 1, 300}) {
        SCOPED_TRACE(shortBy);
        GrudgingFileSystem fs;
        fs.shortBy = shortBy;
        const int fd = fs.Open("F", OpenOptions{}, 0);
        ASSERT_GE(fd, 0);
        // Said to be 1,000 bytes long: 1,200 asked for, the last 200 zeros.
        std::vector<char> bytes(1200, '?');
        const int error = ReadPadded(fs, fd, bytes.data(), 1200, 0, 1000);
        if (shortBy == 0) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + 1000), std::vector<char>(1000, 'x'));
            EXPECT_EQ(std::vector<char>(bytes.begin() + 1000, bytes.end()), std::vector<char>(200, '\0'));
        } else {
            EXPECT_EQ(error, EIO);
        }
        static_cast<void>(fs.Close(fd));
    }
}

TEST(WholeIoTest, AWriteTheHostTakesNothingOfIsAFullDisk)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(QStringLiteral("F")), QByteArray());
    GrudgingFileSystem fs;
    fs.refusedWrites = 1;
    const int fd = fs.Open("F", OpenOptions{}, 0);
    ASSERT_GE(fd, 0);
    const QByteArray bytes(100, 'y');
    EXPECT_EQ(WriteFully(fs, fd, bytes.constData(), bytes.size(), 0), ENOSPC);
    static_cast<void>(fs.Close(fd));
}

}  // namespace
}  // namespace tallimor
