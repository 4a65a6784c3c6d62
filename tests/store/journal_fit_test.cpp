// Which files a journal is played into: a change cut short with its journal whole, and the page
// file then holding, byte by byte, what a power cut or a failing write can leave (old bytes, new
// bytes, a block part written, zeros where a cut was to be) or what only another program can
// (other bytes, another length). The first are finished; the others keep the journal aside.
#include "store/messages.h"
#include "tests/store/journal_fixtures.h"

#include <algorithm>
#include <functional>

namespace tallimor {
namespace {

using namespace testing;

// A change of a file of five pages, and the bytes it leaves.
struct ChangeCase {
    const char *what;
    Op failing;  // what fails, from the page file's first write on, so the change stays unfinished
    std::function<void(FileLayer &, std::int16_t)> make;
    QByteArray after;
};

// What the file holds when it is opened again, from its bytes before and after the change.
struct FileCase {
    const char *what;
    std::function<QByteArray(const QByteArray &before, const QByteArray &after)> holds;
    bool played;
};

QByteArray Replaced(QByteArray bytes, std::int64_t at, const QByteArray &by)
{
    return bytes.replace(at, by.size(), by);
}

TEST(JournalFitTest, OnlyWhatTheChangeCanLeaveIsFinished)
{
    const QByteArray before = PageFileBytes(5);
    const QByteArray page = EncodeRecord(NumberedPage(40));
    const ChangeCase changes[] = {
        {"a save of page 2", Op::WriteAt,
         [&](FileLayer &files, std::int16_t handle) { WriteRecord(files, handle, 2, NumberedPage(40)); },
         Replaced(before, RecordOffset(2), page)},
        {"page 6 added", Op::WriteAt,
         [&](FileLayer &files, std::int16_t handle) { WriteRecord(files, handle, 6, NumberedPage(40)); },
         before + page},
        {"page 5 cut off", Op::Truncate,
         [&](FileLayer &files, std::int16_t handle) {
             PageChange cut;
             cut.newLength = RecordOffset(5);
             files.Change(handle, cut);
         },
         before.left(RecordOffset(5))},
    };
    const FileCase files[] = {
        {"as before", [](const QByteArray &b, const QByteArray &) { return b; }, true},
        {"as after", [](const QByteArray &, const QByteArray &a) { return a; }, true},
        {"the new bytes written part way, or zeros where the cut was to be",
         [](const QByteArray &b, const QByteArray &a) {
             if (a.size() < b.size())
                 return Replaced(b, a.size(), QByteArray(b.size() - a.size(), '\0'));
             // The first 50 bytes where the two differ, at the length the write reached.
             qsizetype at = 0;
             while (at < b.size() && b[at] == a[at])
                 ++at;
             QByteArray part = b;
             part.resize(std::max<qsizetype>(at + 50, b.size()), '\0');
             return Replaced(part, at, a.mid(at, 50));
         },
         true},
        {"a byte neither before nor after, in a block the change writes",
         [](const QByteArray &b, const QByteArray &a) {
             qsizetype at = 0;
             while (at + 1 < b.size() && at < a.size() && b[at] == a[at])
                 ++at;
             return Replaced(b, at, "#");
         },
         false},
        {"a page more, added by another program",
         [](const QByteArray &b, const QByteArray &) { return b + EncodeRecord(NumberedPage(41)); }, false},
        {"a length neither before nor after",
         [](const QByteArray &b, const QByteArray &a) {
             // Between the two for a cut; otherwise shorter than both.
             return a.size() < b.size() ? b.left((a.size() + b.size()) / 2) : b.left(b.size() - 50);
         },
         false},
    };
    for (const ChangeCase &change : changes) {
        SCOPED_TRACE(change.what);
        for (const FileCase &file : files) {
            SCOPED_TRACE(file.what);
            ScopedTempDir dir;
            const QString name = QStringLiteral("PAGES.DAT");
            WriteBytes(dir.File(name), before);
            {
                FaultyFileSystem fs;
                FileLayer layer(fs);
                const std::int16_t handle = OpenPageFile(layer, name);
                // The journal goes through; the page file takes nothing, nor is put back.
                fs.Add({change.failing, EIO, change.failing == Op::WriteAt ? 1 : 0, -1, {}, false});
                ASSERT_EQ(KindOf([&] { change.make(layer, handle); }), FileErrorKind::ChangeUnfinished);
            }
            ASSERT_EQ(ReadBytes(dir.File(name)), before);
            const QByteArray holds = file.holds(before, change.after);
            const bool played = file.played;
            WriteInPlace(dir.File(name), holds);
            FileLayer layer;
            const std::int16_t handle = OpenPageFile(layer, name);
            const QString notice = RecoveryNotice(layer.TakeRecovery(handle), name);
            if (played) {
                EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
                EXPECT_EQ(ReadBytes(dir.File(name)), change.after);
            } else {
                EXPECT_FALSE(notice.isEmpty());
                EXPECT_EQ(ReadBytes(dir.File(name)), holds);
                EXPECT_FALSE(QFile::exists(dir.File(JournalOf(name))));
            }
        }
    }
}

// A journal that does not fit and cannot be put aside (the disk fails the rename) stays where it
// is, as it is: the user is told its name and why, and no change is made to the file while it is
// there.
TEST(JournalFitTest, AJournalThatDoesNotFitAndCannotBePutAsideIsNamedAndStays)
{
    ScopedTempDir dir;
    const QString name = QStringLiteral("PAGES.DAT");
    WriteBytes(dir.File(name), PageFileBytes(5));
    const QByteArray journal = LeaveAnUnfinishedSave(name, 2, 40);
    QByteArray changed = PageFileBytes(5);
    changed.replace(RecordOffset(2) + 5, 1, "#");
    WriteInPlace(dir.File(name), changed);
    FaultyFileSystem fs;
    fs.Add({Op::Rename, EIO, 0, -1, {}, false});
    FileLayer layer(fs);
    const std::int16_t handle = OpenPageFile(layer, name);
    const QString notice = RecoveryNotice(layer.TakeRecovery(handle), name);
    EXPECT_TRUE(notice.contains(JournalOf(name))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("input/output error"), Qt::CaseInsensitive))
        << notice.toStdString();
    EXPECT_NE(ErrorOf([&] { WriteRecord(layer, handle, 3, NumberedPage(41)); }), 0);
    EXPECT_EQ(ReadBytes(dir.File(name)), changed);
    EXPECT_EQ(ReadBytes(dir.File(JournalOf(name))), journal);
}

}  // namespace
}  // namespace tallimor
