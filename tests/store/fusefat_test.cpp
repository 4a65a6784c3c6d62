// The file system a page file lies on, found from the mount of its device; on a FAT disk mounted
// through fusefat, whose writes after a read land at the wrong place, a page file is opened to be
// read, never to be changed, and the box says why. fat_media.sh runs the second test in a
// fusefat mount with TALLIMOR_ON_FUSEFAT set; elsewhere it is skipped.
#include "store/guarded_open.h"
#include "store/media.h"
#include "tests/store/store_test_util.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/sysmacros.h>

namespace tallimor {
namespace {

using namespace testing;

TEST(MountTypeTest, TheMountOfTheFilesDeviceTellsItsType)
{
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "45 22 0:40 / /media/stick rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0\n"
        "46 22 0:41 / /mnt/share rw,relatime shared:7 master:2 - fuse.sshfs me@pc:/share rw\n"
        "47 22 0:400 / /mnt/other rw - tmpfs tmpfs rw\n"
        "broken line\n";
    const struct {
        unsigned major;
        unsigned minor;
        const char *type;
    } cases[] = {
        {8, 1, "ext4"}, {0, 40, "fuse.fusefat"}, {0, 41, "fuse.sshfs"}, {0, 400, "tmpfs"}, {0, 4, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(MountTypeIn(table, makedev(c.major, c.minor)), QByteArray(c.type))
            << c.major << ':' << c.minor;
    EXPECT_TRUE(WritesGoAstray("fuse.fusefat"));
    EXPECT_FALSE(WritesGoAstray("vfat"));
    EXPECT_FALSE(WritesGoAstray("fuse.sshfs"));

    // This folder's own, as findmnt tells it too.
    ScopedTempDir dir;
    const QByteArray type = MountTypeOf(StatusOf(dir.Path()).device);
    QByteArray told(64, '\0');
    FILE *findmnt =
        popen(("findmnt -n -o FSTYPE --target " + QFile::encodeName(dir.Path())).constData(), "r");
    ASSERT_NE(findmnt, nullptr);
    told.truncate(
        static_cast<qsizetype>(fread(told.data(), 1, static_cast<std::size_t>(told.size()), findmnt)));
    pclose(findmnt);
    EXPECT_FALSE(type.isEmpty());
    EXPECT_EQ(type, told.trimmed());
}

TEST(FusefatTest, APageFileThereIsReadButNotChanged)
{
    ScopedTempDir dir;
    const QString page = QStringLiteral("PAGES.DAT");
    WriteBytes(dir.File(page), PageFileBytes(3));
    const QByteArray type = MountTypeOf(StatusOf(dir.Path()).device);
    if (qEnvironmentVariableIsSet("TALLIMOR_ON_FUSEFAT"))
        ASSERT_EQ(type, QByteArray("fuse.fusefat"));
    else if (type != "fuse.fusefat")
        GTEST_SKIP() << "not on fusefat (fat_media.sh runs this there)";
    FileLayer files;
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    EXPECT_EQ(OpenGuarded(files, dialogs, page, ModeRandom, RecordLength, Confirm::Off), 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(
        dialogs.boxes[0].text,
        QStringLiteral("PAGES.DAT could not be opened: it lies on a FAT disk mounted through fusefat, which "
                       "puts a write made after a read at the wrong place in the file, so Tallimor does not "
                       "change page files there; it can still be exported. Mount the disk with the system's "
                       "own vfat instead, or copy the file to another disk."));
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
    EXPECT_EQ(files.OpenCount(), 0);

    files.Open(1, page, ModeInput, 0);
    QByteArray read(static_cast<qsizetype>(files.Length(1)), '\0');
    files.ReadAt(1, read.data(), read.size(), 0);
    files.Close(1);
    EXPECT_EQ(read, PageFileBytes(3));
    EXPECT_EQ(Entries(dir.Path()), QStringList({page}));
}

}  // namespace
}  // namespace tallimor
