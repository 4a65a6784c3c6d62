// Where a journal lies when the page file is reached through links, and that keeping a journal
// aside never takes the name of one kept aside before.
#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "store/page_record.h"
#include "store/shorten.h"
#include "tests/store/journal_fixtures.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tallimor {
namespace {

using namespace testing;

void MakeLink(const QString &target, const QString &at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << at.toStdString();
}

// A page saved through a link while the page file cannot be written: its journal is whole, and
// must lie beside the file the links lead to, where an open of the file by its own name (or
// through any other link) finds it; nothing lies beside the link. A relative target is taken from
// the folder of the link that holds it, never from the current folder.
TEST(JournalThroughLinksTest, TheJournalLiesBesideTheFileTheLinksLeadTo)
{
    struct Row {
        const char *what;
        std::vector<std::pair<QString, QString>> links;  // (target, link), made in this order
    };
    ScopedTempDir dir;
    const Row rows[] = {
        {"a link in another folder, to the file's full path",
         {{dir.File("data/PAGES.DAT"), QStringLiteral("links/P.DAT")}}},
        {"a relative target, taken from the link's own folder",
         {{QStringLiteral("../data/PAGES.DAT"), QStringLiteral("links/P.DAT")}}},
        {"two relative links, each from its own folder",
         {{QStringLiteral("../data/PAGES.DAT"), QStringLiteral("middle/Q.DAT")},
          {QStringLiteral("../middle/Q.DAT"), QStringLiteral("links/P.DAT")}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *folder : {"data", "links", "middle"}) {
            QDir(dir.File(QString::fromLatin1(folder))).removeRecursively();
            ASSERT_TRUE(QDir(dir.Path()).mkdir(QString::fromLatin1(folder)));
        }
        // The current folder is one where a relative target leads nowhere.
        ASSERT_TRUE(QDir(dir.Path()).mkpath(QStringLiteral("elsewhere/deeper")));
        ASSERT_TRUE(QDir::setCurrent(dir.File("elsewhere/deeper")));
        const QByteArray before = PageFileBytes(4);
        WriteBytes(dir.File("data/PAGES.DAT"), before);
        for (const auto &[target, at] : row.links)
            MakeLink(target, dir.File(at));

        {
            FaultyFileSystem fs;
            FileLayer files(fs);
            const std::int16_t handle = testing::OpenPageFile(files, dir.File("links/P.DAT"));
            fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});  // the journal goes through; the file does not
            EXPECT_EQ(testing::KindOf([&] { WriteRecord(files, handle, 2, NumberedPage(9)); }),
                      FileErrorKind::ChangeUnfinished);
        }
        EXPECT_TRUE(testing::FileExists(dir.File("data/.~~Jnl~~.PAGES.DAT")))
            << "no journal beside the file itself";
        EXPECT_EQ(Entries(dir.File("links")), QStringList{QStringLiteral("P.DAT")})
            << "something was left beside the link";
        EXPECT_EQ(Entries(dir.File("elsewhere/deeper")), QStringList{}) << "something was left here";

        EXPECT_TRUE(testing::OpensWithoutAWord(dir.File("data/PAGES.DAT")));
        EXPECT_EQ(ReadBytes(dir.File("data/PAGES.DAT")), testing::WithPage(before, 2, 9))
            << "the open of the file by its own name did not finish the save";
        EXPECT_FALSE(testing::FileExists(dir.File("data/.~~Jnl~~.PAGES.DAT")));
    }
}

// A journal made for other bytes is kept aside under the first "kept" name that nothing holds:
// journals kept aside before, each the only record of a change, keep their bytes, and the box
// names the one just kept.
TEST(KeepAsideTest, AnEarlierKeptAsideJournalIsNeverWrittenOver)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(3);
    WriteBytes(dir.File("PAGES.DAT"), before);
    {
        FaultyFileSystem fs;
        FileLayer files(fs);
        const std::int16_t handle = testing::OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});
        EXPECT_EQ(testing::KindOf([&] { WriteRecord(files, handle, 2, NumberedPage(9)); }),
                  FileErrorKind::ChangeUnfinished);
    }
    const QByteArray journal = ReadBytes(dir.File(".~~Jnl~~.PAGES.DAT"));
    ASSERT_FALSE(journal.isEmpty());
    // The file replaced since: the journal no longer fits it.
    const QByteArray other = FileOfPages({7, 8, 9});
    testing::WriteInPlace(dir.File("PAGES.DAT"), other);
    const QByteArray first("the first change kept aside");
    const QByteArray second("the second change kept aside");
    WriteBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-1"), first);
    WriteBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-2"), second);

    FileLayer files;
    files.SetFolderName(dir.Path());
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    ASSERT_NE(
        OpenGuarded(files, dialogs, QStringLiteral("PAGES.DAT"), ModeRandom, RecordLength, Confirm::Off), 0);
    files.CloseAll();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(
        dialogs.boxes[0].text.contains(QStringLiteral("kept it aside as ~~Jnl~~.PAGES.DAT.kept-3 in ")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-1")), first);
    EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-2")), second);
    EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-3")), journal);
    EXPECT_FALSE(testing::FileExists(dir.File(".~~Jnl~~.PAGES.DAT")));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), other);
}

}  // namespace
}  // namespace tallimor
