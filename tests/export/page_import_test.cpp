// Pages brought in from CSV: the round trip of the export, all rows or none however the import
// ends (a bad row, a full disk, a power cut at any write), and the files it must not touch.
#include "export/page_import.h"

#include "conversions/conversions.h"
#include "export/page_csv.h"
#include "store/journal_record.h"
#include "store/page_record.h"
#include "tests/store/journal_fixtures.h"
#include "tests/support/power_cut.h"

#include <QDate>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace tallimor {
namespace {

using namespace testing;

// A source that gives `csv` a megabyte at a time.
CsvReader::Source FromBytes(QByteArray csv)
{
    auto at = std::make_shared<qsizetype>(0);
    return [csv = std::move(csv), at](char *data, std::int64_t size) -> std::int64_t {
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(size), csv.size() - *at);
        std::memcpy(data, csv.constData() + *at, static_cast<std::size_t>(n));
        *at += n;
        return n;
    };
}

ImportReport Import(const QByteArray &csv, const QString &file, bool replace,
                    FileSystem &fs = HostFileSystem())
{
    return ImportPages(FromBytes(csv), file, replace, fs);
}

// The CSV the export writes of the page file at `path`.
QByteArray Exported(const QString &path)
{
    const QString out = path + QStringLiteral(".csv");
    const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const ExportReport report = ExportPages(path, fd);
    ::close(fd);
    EXPECT_TRUE(report.ok) << report.messages.join(u'\n').toStdString();
    return ReadBytes(out);
}

std::int32_t DayOf(int year, int month, int day)
{
    return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(QDate(year, month, day)));
}

// Pages that hold every edge of what a page can hold: the numbers' and amounts' ends, zero and
// below zero, four decimals, no date and the first and last day, full-width texts with blanks
// before them, separators, quotes and line breaks, and every character of the code page.
QByteArray EdgePages()
{
    const std::int16_t numbers[] = {std::numeric_limits<std::int16_t>::min(), -1, 0, 1,
                                    std::numeric_limits<std::int16_t>::max()};
    const std::int64_t units[] = {0,
                                  1,
                                  -1,
                                  12345678,
                                  -52500,
                                  999'999'999'999'999'999,
                                  -999'999'999'999'999'999,
                                  5'000'000'000'000'000'000,
                                  -5'000'000'000'000'000'001};
    const std::int32_t days[] = {NoDateSentinel,     DayOf(100, 1, 1),  DayOf(9999, 12, 31), 0,
                                 DayOf(2024, 2, 29), NoDateSentinel + 1};
    QByteArray codePage;
    for (int b = 1; b < 256; ++b)
        codePage += static_cast<char>(b);
    const QString all = DecodeCodePage(codePage);
    const QString texts[] = {QString(),
                             QStringLiteral("  two before"),
                             QStringLiteral("\"quoted\", too"),
                             QStringLiteral("line\r\nbreak"),
                             QStringLiteral(" ,\" \n"),
                             QStringLiteral("123456789012345"),
                             QStringLiteral("12345678901234567890123456789012345678901234567890")};
    QByteArray pages;
    int n = 0;
    auto add = [&](std::int16_t number, std::int64_t amount, std::int32_t day, const QString &a,
                   const QString &b, const QString &c, const QString &d) {
        PageRecord page;
        page.Number = number;
        page.TotalAmount = amount == 0 ? 0.0 : AmountToDouble(Amount{amount});
        page.DateSerial = day;
        page.ProfitText = StoreFixed(a, ShortTextWidth);
        page.PurchaseText = StoreFixed(b, ShortTextWidth);
        page.RecentText = StoreFixed(c, ShortTextWidth);
        page.OwnedText = StoreFixed(d, OwnedTextWidth);
        pages += EncodeRecord(page);
        ++n;
    };
    for (const std::int16_t number : numbers)
        for (const std::int64_t amount : units)
            for (const std::int32_t day : days)
                add(number, amount, day, texts[n % 7], texts[(n + 1) % 7], texts[(n + 2) % 7],
                    texts[(n + 3) % 7]);
    // Every character of the code page, a field's width at a time.
    for (qsizetype at = 0; at < all.size(); at += OwnedTextWidth)
        add(1, 1, 1, all.mid(at, 15), all.mid(at + 15, 15), all.mid(at + 30, 15), all.mid(at, 50));
    return pages;
}

// Page files of `pages` recognisable pages.
QByteArray Pages(int first, int count)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += EncodeRecord(NumberedPage(n));
    return bytes;
}

// The CSV the export would write of those pages.
QByteArray CsvOf(const QByteArray &pages)
{
    QByteArray csv("Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n");
    for (qsizetype at = 0; at < pages.size(); at += RecordLength)
        csv += CsvRow(at / RecordLength + 1, pages.constData() + at);
    return csv;
}

TEST(ImportRoundTrip, ExportThenImportWithReplaceGivesTheSameBytes)
{
    ScopedTempDir dir;
    const QByteArray edges = EdgePages();
    WriteBytes(dir.File("EDGES.DAT"), edges);
    const QByteArray csv = Exported(dir.File("EDGES.DAT"));
    // Into a file of other pages, with a tail shorter than a page; into one that is missing.
    WriteBytes(dir.File("OTHER.DAT"), Pages(1, 40) + QByteArray(50, 'x'));
    for (const char *name : {"OTHER.DAT", "NEW.DAT"}) {
        const ImportReport report = Import(csv, dir.File(name), true);
        ASSERT_TRUE(report.ok) << report.messages.join(u'\n').toStdString();
        EXPECT_EQ(report.pages, edges.size() / RecordLength);
        const QByteArray found = ReadBytes(dir.File(name));
        ASSERT_EQ(found.size(), edges.size()) << name;
        for (qsizetype at = 0; at < edges.size(); at += RecordLength)
            ASSERT_EQ(found.mid(at, RecordLength).toHex().toStdString(),
                      edges.mid(at, RecordLength).toHex().toStdString())
                << name << ", page " << at / RecordLength + 1 << ": "
                << csv.split('\n').value(at / RecordLength + 1).toStdString();
        EXPECT_EQ(Entries(dir.Path()).filter(QStringLiteral("Jnl")), QStringList()) << "a journal is left";
    }
}

TEST(Import, AddsPagesAfterThoseThereOverATailShorterThanAPage)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("P.DAT"), Pages(1, 3) + QByteArray(50, 'x'));
    const ImportReport report = Import(CsvOf(Pages(4, 2)), dir.File("P.DAT"), false);
    ASSERT_TRUE(report.ok) << report.messages.join(u'\n').toStdString();
    EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == Pages(1, 5));
    // A header alone adds nothing; with --replace it leaves no page.
    ASSERT_TRUE(Import("Number\r\n", dir.File("P.DAT"), false).ok);
    EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == Pages(1, 5));
    ASSERT_TRUE(Import("Number\r\n", dir.File("P.DAT"), true).ok);
    EXPECT_EQ(ReadBytes(dir.File("P.DAT")).size(), 0);
}

// A CSV that is wrong anywhere, however many good rows come before, changes nothing: the file
// keeps its bytes (a missing one is not made), and no journal is left.
TEST(Import, ABadRowAnywhereLeavesTheFileAsItWas)
{
    const QByteArray good = CsvOf(Pages(1, 25'000));  // several blocks written before the end
    struct Case {
        const char *what;
        QByteArray csv;
        const char *firstProblem;
    };
    const Case cases[] = {
        {"the first row", "Number\r\n40000\r\n" + good.mid(good.indexOf('\n') + 1),
         "line 2, Number: 40000 is not between -32,768 and 32,767"},
        {"the last row", good + "99,1,1,,0123456789abcdef,,,\r\n",
         "line 25002, ProfitText: 16 characters, more than the 15 a page holds"},
        {"a quote never closed at the end", good + "99,\"1\r\n",
         "line 25002: a field in quotes is never closed"},
        {"a NUL byte", good + QByteArray("99,1\0", 5),
         "line 25002: the CSV holds a NUL byte, which no text in it can hold"},
        {"invalid UTF-8", good + "99,1,1,1,\xFF\r\n",
         "line 25002: the text is not UTF-8 (the byte 0xFF begins no character)"},
        {"an unknown column", "Number,Colour\r\n1,red\r\n",
         "line 1: \"Colour\" is no column of a page; the columns are "
         "Page, Number, TotalAmount, Date, ProfitText, PurchaseText, "
         "RecentText and OwnedText"},
        {"no header", "", "the CSV is empty: it has no header row naming its columns"},
    };
    for (const bool replace : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            ScopedTempDir dir;
            const QByteArray before = Pages(1, 7) + QByteArray(20, 'y');
            WriteBytes(dir.File("P.DAT"), before);
            const ImportReport report = Import(c.csv, dir.File("P.DAT"), replace);
            EXPECT_FALSE(report.ok);
            ASSERT_FALSE(report.messages.isEmpty());
            EXPECT_EQ(report.messages.front().toStdString(), c.firstProblem);
            EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == before);
            EXPECT_EQ(Entries(dir.Path()), QStringList({QStringLiteral("P.DAT")}));
            const ImportReport missing = Import(c.csv, dir.File("NEW.DAT"), replace);
            EXPECT_FALSE(missing.ok);
            EXPECT_FALSE(FileExists(dir.File("NEW.DAT")));
        }
    }
}

TEST(Import, TellsTheFirstTwentyProblemsAtMost)
{
    ScopedTempDir dir;
    QByteArray csv = "Number,Date\r\n";
    for (int i = 0; i < 50; ++i)
        csv += "x,2020-20-20\r\n";
    const ImportReport report = Import(csv, dir.File("P.DAT"), false);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.messages.size(), MaxImportProblems);
    EXPECT_EQ(report.messages.at(0).toStdString(), "line 2, Number: x is not a whole number");
    EXPECT_EQ(report.messages.at(19).toStdString(),
              "line 11, Date: 2020-20-20 is not a date written YYYY-MM-DD in the years 100 to 9999");
}

TEST(Import, IsRefusedWhileAnotherTallimorHoldsTheFile)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("P.DAT"), Pages(1, 2));
    FileLayer window;
    const std::int16_t handle = OpenPageFile(window, dir.File("P.DAT"));
    const ImportReport report = Import(CsvOf(Pages(3, 1)), dir.File("P.DAT"), false);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.messages.join(u'\n').toStdString(),
              (dir.File("P.DAT") +
               QStringLiteral(" is open in another Tallimor; close it there, then import again."))
                  .toStdString());
    EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == Pages(1, 2));
    window.Close(handle);
    EXPECT_TRUE(Import(CsvOf(Pages(3, 1)), dir.File("P.DAT"), false).ok);
    EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == Pages(1, 3));
}

TEST(Import, FinishesAChangeCutShortFirst)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("P.DAT"), Pages(1, 3));
    LeaveAnUnfinishedSave(QStringLiteral("P.DAT"), 2, 99);
    ASSERT_TRUE(ReadBytes(dir.File("P.DAT")) == Pages(1, 3));
    const ImportReport report = Import(CsvOf(Pages(4, 1)), dir.File("P.DAT"), false);
    ASSERT_TRUE(report.ok) << report.messages.join(u'\n').toStdString();
    EXPECT_TRUE(ReadBytes(dir.File("P.DAT")) == WithPage(Pages(1, 4), 2, 99));
}

// A disk that fails at any write of the import (full, or failing) leaves the old pages, or all the
// new ones where only the journal's retirement failed; the next open finds the same.
TEST(Import, AFailingWriteAnywhereLeavesTheOldPagesOrEveryRow)
{
    // More old pages than a step, cut off whole once the new ones are moved over them.
    const QByteArray before = Pages(1, 40'000) + QByteArray(30, 'z');
    const QByteArray rows = Pages(100'000, 45'000);  // a move of two steps, with --replace
    const QByteArray csv = CsvOf(rows);
    for (const bool replace : {false, true}) {
        const QByteArray after = replace ? rows : Pages(1, 40'000) + rows;
        int writes = 0;
        {
            ScopedTempDir dir;
            WriteBytes(dir.File("P.DAT"), before);
            FaultyFileSystem counter;
            ASSERT_TRUE(Import(csv, dir.File("P.DAT"), replace, counter).ok);
            writes = counter.Calls(Op::WriteAt) + counter.Calls(Op::SyncData) + counter.Calls(Op::Truncate);
        }
        for (const Op op : {Op::WriteAt, Op::SyncData, Op::Truncate}) {
            for (int skip = 0; skip < writes; ++skip) {
                ScopedTempDir dir;
                WriteBytes(dir.File("P.DAT"), before);
                FaultyFileSystem fs;
                fs.FailNext(op, ENOSPC, skip);
                const ImportReport report = Import(csv, dir.File("P.DAT"), replace, fs);
                if (report.ok)
                    break;  // no such call left to fail
                {
                    FileLayer next;
                    static_cast<void>(OpenPageFile(next, dir.File("P.DAT")));
                }
                const QByteArray found = ReadBytes(dir.File("P.DAT"));
                const QByteArray pages = found.left(found.size() / RecordLength * RecordLength);
                ASSERT_TRUE(found == before || pages == after)
                    << "failing " << static_cast<int>(op) << " call " << skip << " (--replace " << replace
                    << "): " << found.size() << " bytes; " << report.messages.join(u'\n').toStdString();
            }
        }
    }
}

// A power cut at any moment of a large import (several blocks appended; with --replace, the
// pages moved to the file's start, the move's record taking the staged one's place) leaves a disk
// that the next open shows with the old pages or every new one.
TEST(Import, APowerCutAtAnyWriteLeavesTheOldPagesOrEveryRow)
{
    const QByteArray before = Pages(1, 5) + QByteArray(30, 'z');
    std::mt19937 random(20261214);
    long disksChecked = 0;
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "--replace" : "added");
        const QByteArray rows = Pages(100, replace ? 3'000 : 12'000);
        const QByteArray csv = CsvOf(rows);
        ScopedTempDir dir;
        WriteBytes(dir.File("P.DAT"), before);
        const QString pageFile = QFileInfo(dir.File("P.DAT")).canonicalFilePath();
        RecordingFileSystem recorder;
        ASSERT_TRUE(Import(csv, QStringLiteral("P.DAT"), replace, recorder).ok);
        const QByteArray after = ReadBytes(pageFile);
        ASSERT_TRUE(after == (replace ? rows : Pages(1, 5) + rows));
        const std::map<QString, FileOnDisk> start{{pageFile, FlushedFile(before)}};
        for (std::size_t cut = 0; cut <= recorder.events.size(); ++cut) {
            std::map<QString, FileOnDisk> files = start;
            Play(files, recorder.events, cut);
            for (const Disk &disk : Disks(files, random)) {
                testing::LayOut(disk, pageFile);
                {
                    FileLayer program;
                    ScriptedDialogs dialogs;
                    ASSERT_NE(OpenGuarded(program, dialogs, "P.DAT", ModeRandom, RecordLength, Confirm::Off),
                              0);
                    ASSERT_TRUE(dialogs.boxes.empty())
                        << "cut after event " << cut << ": " << dialogs.boxes.front().text.toStdString();
                }
                const QByteArray found = ReadBytes(pageFile);
                const QByteArray pages = found.left(found.size() / RecordLength * RecordLength);
                ASSERT_TRUE(found == before || pages == after)
                    << "cut after event " << cut << " of " << recorder.events.size() << ": " << found.size()
                    << " bytes, not the " << before.size() << " before nor the " << after.size() << " after";
                ++disksChecked;
            }
        }
    }
    std::printf("[ power cuts ] %ld disks checked, each opened with the old pages or every new one\n",
                disksChecked);
    EXPECT_GT(disksChecked, 100);
}

}  // namespace
}  // namespace tallimor
