// Page files and journals the journal's tests start from: a change left unfinished with its journal
// whole, a folder's files taken and laid out again, and a deletion long enough to move in steps.
#pragma once

#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "store/journal_record.h"
#include "store/lock_file.h"
#include "store/page_record.h"
#include "store/shorten.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include <unistd.h>

namespace tallimor::testing {

// Saves page `n` of the page file `name` in the current folder as `page` while the page file
// cannot be written nor put back: the journal is whole and the page file as it was. Gives the
// journal's bytes.
inline QByteArray LeaveAnUnfinishedSave(const QString &name, std::int32_t n, int page)
{
    FaultyFileSystem fs;
    FileLayer files(fs);
    const std::int16_t handle = OpenPageFile(files, name);
    fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});  // the journal goes through; the page file does not
    EXPECT_EQ(KindOf([&] { WriteRecord(files, handle, n, NumberedPage(page)); }),
              FileErrorKind::ChangeUnfinished);
    return ReadBytes(JournalOf(name));
}

// `bytes` with page `n` replaced by `page`.
inline QByteArray WithPage(QByteArray bytes, std::int32_t n, int page)
{
    return bytes.replace(RecordOffset(n), RecordLength, EncodeRecord(NumberedPage(page)));
}

// Writes `bytes` over the file at `path`, in place: it stays the file a journal was made for.
inline void WriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts `bytes` at `path` as a journal the program would trust: a plain file only its owner reads.
inline void PutJournal(const QString &path, const QByteArray &bytes)
{
    WriteBytes(path, bytes);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
}

// Gives the file `name` a second name `other`.
inline void Link(const QString &name, const QString &other)
{
    ASSERT_EQ(link(QFile::encodeName(name).constData(), QFile::encodeName(other).constData()), 0);
}

// Every file in the current folder, by name.
using Folder = std::map<QString, QByteArray>;

inline Folder FilesHere()
{
    Folder folder;
    for (const QString &name : QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden))
        folder[name] = ReadBytes(name);
    return folder;
}

// Lays the current folder out as `folder` holds it; the page file is written in place. A lock
// file is left out: one a power cut brings back names a process of an earlier boot, which the
// next open takes over.
inline void LayOut(const Folder &folder, const QString &pageFile)
{
    for (const QString &name : QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden)) {
        if (name != pageFile)
            QFile::remove(name);
    }
    for (const auto &[name, bytes] : folder) {
        if (IsLockFileName(name))
            continue;
        if (name == pageFile)
            WriteInPlace(name, bytes);
        else
            WriteBytes(name, bytes);
    }
}

// Pages enough that a deletion of the first moves them in two steps.
inline constexpr int TwoStepPages = static_cast<int>(StepBytes / RecordLength) + 40;

// The deletion of the first page of a page file of `length` bytes: the rest moved a page down.
inline PageChange DeletionOfTheFirstPage(std::int64_t length)
{
    PageChange change;
    change.from = RecordLength;
    change.length = length - RecordLength;
    change.newLength = change.length;
    return change;
}

// Opens the page file `name` as the user does: it opens, and not a word is said.
inline ::testing::AssertionResult OpensWithoutAWord(const QString &name)
{
    FileLayer files;
    ScriptedDialogs dialogs;
    const std::int16_t handle = OpenGuarded(files, dialogs, name, ModeRandom, RecordLength, Confirm::Off);
    if (!dialogs.boxes.empty())
        return ::testing::AssertionFailure() << dialogs.boxes.front().text.toStdString();
    if (handle == 0)
        return ::testing::AssertionFailure() << "not opened";
    return ::testing::AssertionSuccess();
}

// Deletes page 1 of the `count` pages of the page file `name` in the current folder while the
// cut, and the cut of its undoing, fail: the deletion is kept in the journal, unfinished.
inline bool LeaveADeletionCutShort(const QString &name, std::int32_t count)
{
    FaultyFileSystem fs;
    fs.Add({Op::Truncate, EIO, 0, -1, {}, false});
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    std::int16_t handle = OpenGuarded(files, dialogs, name, ModeRandom, RecordLength, Confirm::Off);
    return handle != 0 &&
           ShortenInPlace(files, dialogs, {name, count - 1, 1}, handle) == ShortenOutcome::Unfinished;
}

// `pages` pages, alike but in every 500th, so that a long deletion changes every block it moves.
inline QByteArray ManyPages(int pages)
{
    QByteArray bytes;
    for (int n = 1; n <= pages; ++n)
        bytes += EncodeRecord(NumberedPage(n % 500 + 1));
    return bytes;
}

}  // namespace tallimor::testing
