// What a change or an open has returned with lasts through a power cut right after it: a disk
// that keeps only what was flushed gives the next open the pages as they were left, and no
// journal that would be played or told of.
#include "tests/store/journal_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>
#include <vector>

#include <sys/stat.h>

namespace tallimor {
namespace {

using namespace testing;

// A disk that keeps a file's bytes only once the file is flushed, and the names in the current
// folder only once the folder is: what a power cut would leave of the folder is the names of its
// last flush, each with the bytes of its file's last flush (none for a file never flushed).
class FlushKeepingFileSystem : public FaultyFileSystem {
public:
    FlushKeepingFileSystem()
    {
        NamesFlushed();
        for (const auto &[name, inode] : names_)
            bytes_[inode] = ReadBytes(name);
    }
    int Sync(int fd) override { return DataFlushed(fd, FaultyFileSystem::Sync(fd)); }
    int SyncData(int fd) override { return DataFlushed(fd, FaultyFileSystem::SyncData(fd)); }
    int SyncDirectory(const QByteArray &path) override
    {
        const int r = FaultyFileSystem::SyncDirectory(path);
        if (r == 0 &&
            QFileInfo(QFile::decodeName(path)).canonicalFilePath() == QDir::current().canonicalPath())
            NamesFlushed();
        return r;
    }
    Folder AfterAPowerCut() const
    {
        Folder left;
        for (const auto &[name, inode] : names_) {
            const auto kept = bytes_.find(inode);
            left[name] = kept != bytes_.end() ? kept->second : QByteArray();
        }
        return left;
    }

private:
    static ino_t InodeOf(const QString &path)
    {
        struct stat st {};
        return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    void NamesFlushed()
    {
        names_.clear();
        for (const QString &name : QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden))
            names_[name] = InodeOf(name);
    }
    int DataFlushed(int fd, int r)
    {
        if (r == 0) {
            const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
            bytes_[InodeOf(path)] = ReadBytes(path);
        }
        return r;
    }
    std::map<QString, ino_t> names_;
    std::map<ino_t, QByteArray> bytes_;
};

using Step = std::function<void(FileLayer &, std::int16_t)>;

// Sessions of changes on a page file; after each change returns, a power cut, then an open as the
// user makes it: the pages the change left, and not a word.
TEST(PowerLossTest, WhatAChangeReturnedWithOutlastsAPowerCut)
{
    const QByteArray part = "part of a page";
    struct Session {
        const char *what;
        QByteArray before;
        std::vector<Step> steps;
    };
    const Step save = [](FileLayer &files, std::int16_t handle) {
        WriteRecord(files, handle, 2, NumberedPage(90));
    };
    const Step deleteFirst = [](FileLayer &files, std::int16_t handle) {
        files.Change(handle, DeletionOfTheFirstPage(files.Length(handle)));
    };
    const Step cutIncompletePage = [](FileLayer &files, std::int16_t handle) {
        PageChange cut;
        cut.newLength = files.Length(handle) / RecordLength * RecordLength;
        cut.pageBytes = RecordLength;
        files.Change(handle, cut);
    };
    const Session sessions[] = {
        {"a save, a deletion in two steps, a cut of an incomplete page",
         PageFileBytes(TwoStepPages) + part,
         {save, deleteFirst, cutIncompletePage}},
        {"a deletion in two steps, a save", PageFileBytes(TwoStepPages), {deleteFirst, save}},
        {"a save, a cut of an incomplete page", PageFileBytes(5) + part, {save, cutIncompletePage}},
    };
    for (const Session &session : sessions) {
        SCOPED_TRACE(session.what);
        for (std::size_t cutAfter = 1; cutAfter <= session.steps.size(); ++cutAfter) {
            SCOPED_TRACE(cutAfter);
            ScopedTempDir dir;
            WriteBytes(dir.File(QStringLiteral("PAGES.DAT")), session.before);
            Folder left;
            QByteArray made;
            {
                FlushKeepingFileSystem fs;
                FileLayer files(fs);
                const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
                for (std::size_t i = 0; i < cutAfter; ++i)
                    session.steps[i](files, handle);
                made = ReadBytes(dir.File(QStringLiteral("PAGES.DAT")));
                left = fs.AfterAPowerCut();
            }  // the program's last moments: whatever it does now is lost with the power
            LayOut(left, QStringLiteral("PAGES.DAT"));
            EXPECT_TRUE(OpensWithoutAWord(QStringLiteral("PAGES.DAT")));
            const QByteArray found = ReadBytes(dir.File(QStringLiteral("PAGES.DAT")));
            auto pages = [](const QByteArray &bytes) {
                return bytes.left(bytes.size() / RecordLength * RecordLength);
            };
            EXPECT_TRUE(pages(found) == pages(made)) << found.size() << " bytes, not " << made.size();
        }
    }
}

// A journal made for other bytes is kept aside at the open: renamed, or copied and retired in
// place where the folder refuses the rename (another's journal in a sticky folder). A power cut
// as soon as the open returns leaves it kept aside, whole, and the next open finds nothing to
// play or tell.
TEST(PowerLossTest, AJournalKeptAsideStaysKeptAsideAfterAPowerCut)
{
    struct Unfinished {
        const char *what;
        int pages;
        Op failing;
        int skip;  // calls of that kind that go through first
        std::function<void(FileLayer &, std::int16_t)> change;
    };
    const Unfinished unfinished[] = {
        {"a save, its journal in one slot", 5, Op::WriteAt, 1,
         [](FileLayer &files, std::int16_t handle) { WriteRecord(files, handle, 2, NumberedPage(95)); }},
        // Both steps journalled; the second's page file cannot be flushed.
        {"a deletion in two steps, its journal in both slots", TwoStepPages, Op::SyncData, 3,
         [](FileLayer &files, std::int16_t handle) {
             files.Change(handle, DeletionOfTheFirstPage(files.Length(handle)));
         }},
    };
    for (const Unfinished &u : unfinished)
        for (const bool renameRefused : {false, true}) {
            SCOPED_TRACE(u.what);
            SCOPED_TRACE(renameRefused ? "copied" : "renamed");
            ScopedTempDir dir;
            const QString page = QStringLiteral("PAGES.DAT");
            WriteBytes(dir.File(page), PageFileBytes(u.pages));
            {
                FaultyFileSystem fs;
                FileLayer files(fs);
                const std::int16_t handle = OpenPageFile(files, page);
                fs.Add({u.failing, EIO, u.skip, -1, {}, false});
                ASSERT_EQ(KindOf([&] { u.change(files, handle); }), FileErrorKind::ChangeUnfinished);
            }
            const QByteArray journal = ReadBytes(dir.File(JournalOf(page)));
            // Changed since by another program, near its end: the journal no longer fits.
            QByteArray changed = ReadBytes(dir.File(page));
            changed.replace(changed.size() - 200, 20, QByteArray(20, '#'));
            WriteInPlace(dir.File(page), changed);
            Folder left;
            {
                FlushKeepingFileSystem fs;
                if (renameRefused)
                    fs.Add({Op::Rename, EPERM, 0, -1, {}, false});
                FileLayer files(fs);
                const std::int16_t handle = OpenPageFile(files, page);
                EXPECT_FALSE((files.TakeRecovery(handle).kind == Recovery::Kind::Nothing));
                left = fs.AfterAPowerCut();
            }
            LayOut(left, page);
            EXPECT_TRUE(OpensWithoutAWord(page));
            EXPECT_EQ(ReadBytes(dir.File(page)), changed);
            const QStringList kept =
                QDir(dir.Path()).entryList({QStringLiteral("~~Jnl~~.*")}, QDir::Files | QDir::Hidden);
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(ReadBytes(dir.File(kept.front())), journal);
        }
}

// An open finishes a change cut short and the program ends; another program then changes the
// page file, and the power fails before anything flushes the folder the journal was removed
// from. The journal the power cut brings back was retired for good: it is not kept aside nor
// told of, and the other program's change stays.
TEST(PowerLossTest, AJournalAnOpenFinishedStaysRetiredWhateverComesAfter)
{
    ScopedTempDir dir;
    const QString page = QStringLiteral("PAGES.DAT");
    WriteBytes(dir.File(page), PageFileBytes(5));
    LeaveAnUnfinishedSave(page, 2, 97);
    Folder left;
    QByteArray changed;
    {
        FlushKeepingFileSystem fs;
        {
            FileLayer files(fs);
            const std::int16_t handle = OpenPageFile(files, page);
            EXPECT_TRUE((files.TakeRecovery(handle).kind == Recovery::Kind::Nothing));
        }
        const int fd = fs.Open(QFile::encodeName(page), OpenOptions{}, 0);
        ASSERT_GE(fd, 0);
        const QByteArray other = EncodeRecord(NumberedPage(98));
        ASSERT_EQ(fs.WriteAt(fd, other.constData(), other.size(), RecordOffset(2)), other.size());
        ASSERT_EQ(fs.SyncData(fd), 0);
        static_cast<void>(fs.Close(fd));
        changed = ReadBytes(dir.File(page));
        left = fs.AfterAPowerCut();
    }
    LayOut(left, page);
    EXPECT_TRUE(OpensWithoutAWord(page));
    EXPECT_EQ(ReadBytes(dir.File(page)), changed);
}

// The program leaves a file it saved (its journal retired and removed), or deletes its only
// page (the file removed), and the power fails soon after: the journal's removal was flushed
// into the folder, so a copy of the file put back is not played into, and a new file given the
// name is opened without a word and with nothing kept aside.
TEST(PowerLossTest, AJournalRemovedAtLeavingStaysRemoved)
{
    const QString page = QStringLiteral("PAGES.DAT");
    const QByteArray before = PageFileBytes(1);
    for (const bool onlyPageDeleted : {false, true}) {
        SCOPED_TRACE(onlyPageDeleted ? "the only page deleted" : "the file left");
        ScopedTempDir dir;
        WriteBytes(dir.File(page), before);
        Folder left;
        {
            FlushKeepingFileSystem fs;
            FileLayer files(fs);
            const std::int16_t handle = OpenPageFile(files, page);
            WriteRecord(files, handle, 1, NumberedPage(90));
            if (onlyPageDeleted)
                files.RemoveOpen(handle);
            else
                files.Close(handle);
            left = fs.AfterAPowerCut();
        }
        EXPECT_EQ(left.count(JournalOf(page)), 0u);
        LayOut(left, page);
        const QByteArray put = onlyPageDeleted ? PageFileBytes(3) : before;
        if (onlyPageDeleted) {
            EXPECT_EQ(left.count(page), 0u);
            WriteBytes(dir.File(page), put);  // a new file of that name
        } else {
            WriteInPlace(dir.File(page), put);  // a copy put back
        }
        EXPECT_TRUE(OpensWithoutAWord(page));
        EXPECT_EQ(ReadBytes(dir.File(page)), put);
        EXPECT_EQ(Entries(dir.Path()), QStringList({page}));
    }
}

}  // namespace
}  // namespace tallimor
