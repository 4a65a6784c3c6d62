// The pages of a page file as CSV: a page file built byte by byte, compared with the CSV it must
// give, and the files that must be refused.
#include "export/page_csv.h"

#include "conversions/conversions.h"
#include "store/file_layer.h"
#include "store/journal.h"
#include "store/journal_record.h"
#include "store/page_record.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

#include <QDate>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::Op;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

// A text field: the bytes as the 8-bit code page holds them, blank-filled to its width.
QByteArray Field(const char *bytes, int width)
{
    QByteArray field(bytes);
    return field + QByteArray(width - field.size(), ' ');
}

// One 109-byte record: Number, TotalAmount and DateSerial little-endian, then the four texts.
QByteArray Record(std::int16_t number, double amount, std::int32_t day, const char *profit,
                  const char *purchase, const char *recent, const char *owned)
{
    char numbers[14];
    qToLittleEndian(number, numbers);
    std::uint64_t bits;
    std::memcpy(&bits, &amount, sizeof bits);
    qToLittleEndian(bits, numbers + 2);
    qToLittleEndian(day, numbers + 10);
    return QByteArray(numbers, sizeof numbers) + Field(profit, 15) + Field(purchase, 15) + Field(recent, 15) +
           Field(owned, 50);
}

// Seven pages: texts with commas, quotes, a line break and characters of the code page (0xE9 é,
// 0xA3 £, 0x80 €); amounts of four decimals, zero, below zero and whole, and decimals that begin
// with zeros or end in them; no date, a date, and a date outside the years the window shows.
QByteArray FixturePages()
{
    return Record(7, 1234.5678, 45000, "Gain, \"big\"", "  12.50 \xA3", "caf\xE9", "line one\r\ntwo") +
           Record(0, 0.0, NoDateSentinel, "", "", "", "") +
           Record(-3, -5.25, 3000000, "  padded  ", "a\"b", "\x80 9", "x,") +
           Record(32767, 100.0, 2, "2.5", "", "", "plain") + Record(1, 12.05, 45000, "", "", "", "") +
           Record(2, 1.0005, 45000, "", "", "", "") + Record(3, 100.1, 45000, "", "", "", "");
}

const char *const FixtureCsv =
    "Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n"
    "1,7,1234.5678,2023-03-15,\"Gain, \"\"big\"\"\",  12.50 \xC2\xA3,caf\xC3\xA9,\"line one\r\ntwo\"\r\n"
    "2,0,,,,,,\r\n"
    "3,-3,-5.25,,  padded,\"a\"\"b\",\xE2\x82\xAC 9,\"x,\"\r\n"
    "4,32767,100,1900-01-01,2.5,,,plain\r\n"
    "5,1,12.05,2023-03-15,,,,\r\n"
    "6,2,1.0005,2023-03-15,,,,\r\n"
    "7,3,100.1,2023-03-15,,,,\r\n";

class PageCsv : public ::testing::Test {
protected:
    // Exports the file of that name in the test's folder, or of that absolute path, into `csv`,
    // through a file the way standard output takes it.
    ExportReport Export(const QString &name, FileSystem &fs = HostFileSystem())
    {
        const QString path = name.startsWith(u'/') ? name : dir.File(name);
        const QByteArray out = QFile::encodeName(dir.File("out.csv"));
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        ExportReport report = ExportPages(path, fd, dir.Path(), fs);
        ::close(fd);
        csv = ReadBytes(dir.File("out.csv"));
        return report;
    }

    ScopedTempDir dir;
    QByteArray csv;
};

TEST_F(PageCsv, PagesComeOutAsTheExpectedCsvInAnyLocale)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    // Amounts and dates are written the same way whatever the user's numbers and dates look like.
    for (const QLocale &locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German)}) {
        SCOPED_TRACE(locale.name().toStdString());
        SetUserLocale(locale);
        const ExportReport report = Export(QStringLiteral("pages.dat"));
        EXPECT_TRUE(report.ok);
        EXPECT_TRUE(report.messages.isEmpty()) << report.messages.join(u'\n').toStdString();
        EXPECT_EQ(csv, QByteArray(FixtureCsv));
    }
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(PageCsv, ATrailingPieceOfAPageIsReportedAndLeftOut)
{
    WriteBytes(dir.File("pages.dat"), FixturePages() + QByteArray(20, 'x'));
    const ExportReport report = Export(QStringLiteral("pages.dat"));
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(csv, QByteArray(FixtureCsv));
    ASSERT_EQ(report.messages.size(), 1);
    EXPECT_EQ(report.messages[0],
              dir.File("pages.dat") +
                  QStringLiteral(" ends in 20 bytes that are not a whole page; they are left out."));
}

TEST_F(PageCsv, AFileAnotherTallimorHoldsIsReadAndLeftAsItWas)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    FileLayer running;
    running.Open(1, QStringLiteral("pages.dat"), ModeRandom, RecordLength);  // takes its lock

    const ExportReport report = Export(QStringLiteral("pages.dat"));

    EXPECT_TRUE(report.ok);
    EXPECT_EQ(csv, QByteArray(FixtureCsv));
    EXPECT_EQ(ReadBytes(dir.File("pages.dat")), FixturePages());
    EXPECT_EQ(running.Length(1), FixturePages().size());
}

// A Tallimor writing a change holds the change's lock: the export waits for it and reads the
// pages as the change left them, never half of them.
TEST_F(PageCsv, AChangeUnderWayIsWaitedForAndNeverShownInPart)
{
    const QByteArray before = Record(1, 1.0, 45000, "old", "", "", "") +
                              Record(2, 2.0, 45000, "old", "", "", "");
    const QByteArray after = Record(2, 2.0, 45000, "new", "", "", "");
    WriteBytes(dir.File("pages.dat"), before);
    // The change, as Tallimor makes it: its lock taken, the file written in place.
    const int changing = ::open(QFile::encodeName(dir.File("pages.dat")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(changing, 0);
    ASSERT_EQ(HostFileSystem().LockRange(changing, RangeLock::Exclusive), 0);

    std::atomic<bool> waiting{false};
    FaultyFileSystem fs;
    fs.Add({Op::LockRange, 0, 0, 1, {}, false, [&] { waiting = true; }});
    ExportReport report;
    std::thread exporter([&] { report = Export(QStringLiteral("pages.dat"), fs); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const bool cameToTheLock = waiting;
    // The change is written while the export waits, then lets it go on.
    EXPECT_EQ(::pwrite(changing, after.constData(), after.size(), 0), after.size());
    EXPECT_EQ(::ftruncate(changing, after.size()), 0);
    EXPECT_EQ(HostFileSystem().LockRange(changing, RangeLock::Unlock), 0);
    exporter.join();
    ::close(changing);
    ASSERT_TRUE(cameToTheLock) << "the export never came to the change's lock";

    EXPECT_TRUE(report.ok);
    EXPECT_EQ(csv, QByteArray("Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n"
                              "1,2,2,2023-03-15,new,,,\r\n"));
}

// A Tallimor stopped in the middle of a change (by a debugger, or a disk that hangs) holds its
// lock: the export waits a few seconds, then says so and writes nothing.
TEST_F(PageCsv, AChangeThatDoesNotEndIsGivenUpOn)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    const int changing = ::open(QFile::encodeName(dir.File("pages.dat")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(changing, 0);
    ASSERT_EQ(HostFileSystem().LockRange(changing, RangeLock::Exclusive), 0);
    // An export that waited as long as the change lasts would never end: the change ends after
    // half a minute, and the export must have given up long before.
    std::atomic<bool> done{false};
    ExportReport report;
    std::thread exporter([&] {
        report = Export(QStringLiteral("pages.dat"));
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool gaveUp = done;
    ::close(changing);  // lets an export that is still waiting go on
    exporter.join();
    ASSERT_TRUE(gaveUp) << "the export waited for as long as the change lasted";
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(csv.isEmpty());
    EXPECT_EQ(report.messages,
              QStringList{
                  QStringLiteral("%1 is being changed by Tallimor, which has not finished within 5 seconds; "
                                 "try again when it has.")
                      .arg(dir.File("pages.dat"))});
}

// A name whose bytes are not text in the system's encoding reaches the program with stand-ins:
// it is told so, as the window tells it, rather than that there is no such file.
TEST_F(PageCsv, ANameThatIsNotTextIsToldSo)
{
    const QByteArray bytes = QFile::encodeName(dir.Path()) + "/caf\xe9.dat";
    ASSERT_EQ(::close(::open(bytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    const QString name = QFile::decodeName(bytes);
    const ExportReport report = Export(name);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.messages.size(), 1);
    EXPECT_TRUE(report.messages[0].endsWith(
        QStringLiteral(" could not be opened: its name is not text in this system's character encoding.")))
        << report.messages[0].toStdString();
}

// A change cut short is in the page file's journal until Tallimor opens the file: the export
// writes the pages as that change leaves them, and says so. A journal made for other bytes than
// the file holds is told of, and the pages are written as they are. Neither the file nor the
// journal is touched.
TEST_F(PageCsv, AFileWithAChangeCutShortIsReadAsTheChangeLeavesIt)
{
    struct Row {
        const char *what;
        bool fileChangedSince;
        bool running;  // a running Tallimor holds the journal: the change is being made now
    };
    const Row rows[] = {{"the change fits the file", false, false},
                        {"the file was changed since", true, false},
                        {"a running Tallimor is making the change", false, true}};
    const QByteArray changed = Record(9, 9.0, 45000, "changed", "", "", "");
    const QByteArray other = Record(7, 7.0, 45000, "other", "", "", "");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        WriteBytes(dir.File("pages.dat"), FixturePages());
        {
            FaultyFileSystem fs;
            FileLayer files(fs);
            files.Open(1, QStringLiteral("pages.dat"), ModeRandom, RecordLength);
            // The journal is written whole; the page file and the putting back of it fail.
            fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});
            PageChange change;
            change.offset = RecordLength;
            change.length = RecordLength;
            change.data = changed.constData();
            EXPECT_EQ(testing::KindOf([&] { files.Change(1, change); }), FileErrorKind::ChangeUnfinished);
        }
        QByteArray asItIs = FixturePages();
        if (row.fileChangedSince) {
            asItIs.replace(RecordLength, RecordLength, other);
            WriteBytes(dir.File("pages.dat"), asItIs);
        }
        QByteArray asLeft = asItIs;
        asLeft.replace(RecordLength, RecordLength, changed);
        const QString journal = dir.File(QStringLiteral(".~~Jnl~~.pages.dat"));
        const QByteArray journalBytes = ReadBytes(journal);
        ASSERT_TRUE(journalBytes.startsWith("TLMJRNL3"));
        // What the pages come out as, from a file that holds them plainly.
        WriteBytes(dir.File("plain.dat"), row.fileChangedSince ? asItIs : asLeft);
        ASSERT_TRUE(Export(QStringLiteral("plain.dat")).ok);
        const QByteArray expected = csv;

        const int held = row.running ? open(QFile::encodeName(journal).constData(), O_RDONLY) : -1;
        if (row.running) {
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        const ExportReport report = Export(QStringLiteral("pages.dat"));
        if (row.running)
            close(held);

        EXPECT_TRUE(report.ok);
        EXPECT_EQ(csv, expected);
        const QString name = dir.File("pages.dat");
        EXPECT_EQ(report.messages,
                  QStringList{
                      row.running ? QStringLiteral("%1 is being changed by Tallimor, which keeps the change "
                                                   "in its journal file %2; its pages are written as that "
                                                   "change will leave them.")
                                        .arg(name, journal)
                      : row.fileChangedSince
                          ? QStringLiteral("%1 has a journal file %2 whose change was made for other "
                                           "bytes than %1 holds; its pages are written as they are.")
                                .arg(name, journal)
                          : QStringLiteral("%1 has a change that Tallimor did not finish, kept in its "
                                           "journal file %2; its pages are written as that change "
                                           "leaves them. Open %1 in Tallimor to finish it.")
                                .arg(name, journal)});
        EXPECT_EQ(ReadBytes(name), asItIs);
        EXPECT_EQ(ReadBytes(journal), journalBytes);

        // Once Tallimor has opened it, the change is finished, or the journal kept aside, and
        // the file exports as the export showed it, with nothing more to say.
        {
            FileLayer files;
            files.Open(1, QStringLiteral("pages.dat"), ModeRandom, RecordLength);
        }
        const ExportReport after = Export(QStringLiteral("pages.dat"));
        EXPECT_TRUE(after.ok);
        EXPECT_TRUE(after.messages.isEmpty()) << after.messages.join(u'\n').toStdString();
        EXPECT_EQ(csv, expected);
        for (const QString &entry : testing::Entries(dir.Path())) {
            if (entry != "pages.dat" && entry != "plain.dat" && entry != "out.csv")
                QFile::remove(dir.File(entry));
        }
    }
}

// Pages over a step's worth, each of letters of its own, so that a byte read from the wrong place
// is seen.
QByteArray ManyPages(std::int64_t count)
{
    std::uint32_t x = 20261214;
    auto letters = [&](int n) {
        QByteArray text(n, ' ');
        for (char &c : text) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>('a' + (x >> 16) % 26);
        }
        return text;
    };
    QByteArray pages;
    for (std::int64_t n = 1; n <= count; ++n)
        pages += Record(static_cast<std::int16_t>(n % 30000), static_cast<double>(n), 45000,
                        letters(15).constData(), letters(15).constData(), letters(15).constData(),
                        letters(50).constData());
    return pages;
}

// A deletion of the first page moves the rest in two steps, and is cut short between them: the
// export writes the pages as the whole deletion leaves them, whatever of it the file holds, with
// the rest of the move read from where those pages are now, and the file as long as the deletion
// leaves it. Neither the file nor its journal is touched.
TEST_F(PageCsv, ADeletionCutShortBetweenItsStepsIsReadAsItWillEnd)
{
    constexpr std::int64_t Pages = StepBytes / RecordLength + 3;
    const QByteArray before = ManyPages(Pages);
    const QByteArray after = before.mid(RecordLength);
    // The first step's last byte is another where it is laid over.
    ASSERT_NE(before.at(StepBytes - 1), after.at(StepBytes - 1));
    WriteBytes(dir.File("plain.dat"), after);
    ASSERT_TRUE(Export(QStringLiteral("plain.dat")).ok);
    const QByteArray expected = csv;
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        bool firstStepMade;
    };
    const Row rows[] = {
        {"its first step journalled, the file untouched: neither it nor its putting back is written",
         {Op::WriteAt, EIO, 0, -1, "/pages.dat", false},
         false},
        {"its first step made, the second step's journal not flushed",
         {Op::SyncData, EIO, 1, -1, "~~Jnl~~", false},
         true},
    };
    const QString name = dir.File("pages.dat");
    const QString journal = dir.File(QStringLiteral(".~~Jnl~~.pages.dat"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        WriteBytes(name, before);
        {
            FaultyFileSystem fs;
            FileLayer files(fs);
            files.Open(1, name, ModeRandom, RecordLength);
            fs.Add(row.fault);
            PageChange change;
            change.from = RecordLength;
            change.length = after.size();
            change.newLength = after.size();
            EXPECT_EQ(testing::KindOf([&] { files.Change(1, change); }), FileErrorKind::ChangeUnfinished);
        }
        const QByteArray asItIs = ReadBytes(name);
        ASSERT_EQ(asItIs.size(), before.size());
        ASSERT_EQ(asItIs.startsWith(after.left(StepBytes)), row.firstStepMade);
        const QByteArray journalBytes = ReadBytes(journal);
        ASSERT_TRUE(journalBytes.startsWith("TLMJRNL3"));

        const ExportReport report = Export(QStringLiteral("pages.dat"));

        EXPECT_TRUE(report.ok);
        EXPECT_TRUE(csv == expected) << csv.size() << " bytes of rows, not the " << expected.size()
                                     << " of the pages the deletion leaves";
        EXPECT_EQ(report.messages,
                  QStringList{QStringLiteral("%1 has a change that Tallimor did not finish, kept in its "
                                             "journal file %2; its pages are written as that change "
                                             "leaves them. Open %1 in Tallimor to finish it.")
                                  .arg(name, journal)});
        EXPECT_TRUE(ReadBytes(name) == asItIs);
        EXPECT_TRUE(ReadBytes(journal) == journalBytes);
        QFile::remove(journal);
    }
}

// The program's folder holds the journals of files whose own folders take no new file, each
// named after its file's device and inode and holding them. The export of a file reads only
// its own: another file's journal under this file's numbers is nothing to it, even where it would
// fit the bytes. (Here the program's folder is the file's own, where a journal whose record names
// the file is the file's whatever its name, as after a rename.)
TEST_F(PageCsv, AnotherFilesJournalInTheProgramsFolderIsNothingToTheExport)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());  // the same file from here on: written in place
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.File("pages.dat")).constData(), &st), 0);
    const QString ownNumbers = QStringLiteral(".~~Jnl~~.pages.dat.%1-%2")
                                   .arg(static_cast<qulonglong>(st.st_dev), 0, 16)
                                   .arg(static_cast<qulonglong>(st.st_ino), 0, 16);
    struct Row {
        const char *what;
        const char *madeFor;  // the file whose change the journal holds
        QString at;           // its name in the program's folder
    };
    const Row rows[] = {
        {"a twin file's journal under this file's numbers", "twin.dat", ownNumbers},
    };
    const QByteArray changed = Record(9, 9.0, 45000, "changed", "", "", "");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        WriteBytes(dir.File("pages.dat"), FixturePages());
        WriteBytes(dir.File("twin.dat"), FixturePages());
        const QString madeFor = QString::fromLatin1(row.madeFor);
        {
            // The journal is written whole; the page file and the putting back of it fail.
            FaultyFileSystem fs;
            FileLayer files(fs);
            files.Open(1, dir.File(madeFor), ModeRandom, RecordLength);
            fs.Add({Op::WriteAt, EIO, 0, -1, QFile::encodeName("/" + madeFor), false});
            PageChange change;
            change.offset = RecordLength;
            change.length = RecordLength;
            change.data = changed.constData();
            EXPECT_EQ(testing::KindOf([&] { files.Change(1, change); }), FileErrorKind::ChangeUnfinished);
        }
        ASSERT_TRUE(QFile::rename(dir.File(".~~Jnl~~." + madeFor), dir.File(row.at)));
        const QByteArray journalBytes = ReadBytes(dir.File(row.at));
        ASSERT_TRUE(journalBytes.startsWith("TLMJRNL3"));

        const ExportReport report = Export(QStringLiteral("pages.dat"));

        EXPECT_TRUE(report.ok);
        EXPECT_TRUE(report.messages.isEmpty()) << report.messages.join(u'\n').toStdString();
        EXPECT_EQ(csv, QByteArray(FixtureCsv));
        EXPECT_EQ(ReadBytes(dir.File(row.at)), journalBytes);
        QFile::remove(dir.File(row.at));
    }
}

TEST_F(PageCsv, NamesThatAreNoPageFileAreRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(dir.File("folder")).constData(), 0755), 0);
    // Nobody writes to the pipe: an export that opened it to read would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("pipe")).constData(), 0644), 0);
    struct Case {
        QString name;
        QString message;
    };
    for (const Case &c :
         {Case{QStringLiteral("missing.dat"), QStringLiteral(" cannot be read: No such file or directory.")},
          Case{QStringLiteral("folder"), QStringLiteral(" cannot be read: it is a folder, not a page file.")},
          Case{QStringLiteral("pipe"), QStringLiteral(" cannot be read: it is a pipe, not a page file.")},
          Case{QStringLiteral("/dev/null"),
               QStringLiteral(" cannot be read: it is a device, not a page file.")}}) {
        SCOPED_TRACE(c.name.toStdString());
        const ExportReport report = Export(c.name);
        EXPECT_FALSE(report.ok);
        const QString path = c.name.startsWith(u'/') ? c.name : dir.File(c.name);
        EXPECT_EQ(report.messages, QStringList{path + c.message});
        EXPECT_TRUE(csv.isEmpty()) << "nothing is written for a file that is refused";
    }
}

TEST_F(PageCsv, AFullDiskIsAFailureWithItsReason)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const ExportReport report = ExportPages(dir.File("pages.dat"), full);
    ::close(full);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.messages,
              QStringList{QStringLiteral("The pages of ") + dir.File("pages.dat") +
                          QStringLiteral(" could not be written out: No space left on device.")});
}

// Every call the export makes to the system, failing in turn: one line with the system's
// reason, and no rows after the failure.
TEST_F(PageCsv, EachFailureOfTheSystemIsToldWithItsReason)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    const QString name = dir.File("pages.dat");
    struct Case {
        FaultyFileSystem::Fault fault;
        QString message;
    };
    const Case cases[] = {
        {{Op::Stat, EACCES}, name + QStringLiteral(" cannot be read: Permission denied.")},
        {{Op::Open, EMFILE}, name + QStringLiteral(" cannot be read: Too many open files.")},
        {{Op::StatOpen, EIO}, name + QStringLiteral(" cannot be read: Input/output error.")},
        {{Op::LockRange, ENOLCK}, name + QStringLiteral(" cannot be read: No locks available.")},
        {{Op::ReadAt, EIO}, name + QStringLiteral(" could not be read: Input/output error.")},
        {{Op::Write, ENOSPC},
         QStringLiteral("The pages of ") + name +
             QStringLiteral(" could not be written out: No space left on device.")},
        {{Op::Write, EPIPE, 0, 1, {}, true},
         QStringLiteral("The pages of ") + name + QStringLiteral(" could not be written out: Broken pipe.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        FaultyFileSystem fs;
        fs.Add(c.fault);
        const ExportReport report = Export(QStringLiteral("pages.dat"), fs);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.messages, QStringList{c.message});
        EXPECT_TRUE(QByteArray(FixtureCsv).startsWith(csv)) << "what was written is a start of the rows";
        EXPECT_LT(csv.size(), QByteArray(FixtureCsv).size());
        // The look for a journal opens nothing here: there is none.
        EXPECT_EQ(fs.Calls(Op::Close), fs.Calls(Op::Open) - (c.fault.op == Op::Open ? 1 : 0))
            << "the page file is closed again";
    }
}

TEST_F(PageCsv, ShortWritesAreCarriedOnUntilEverythingIsOut)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    FaultyFileSystem fs;
    fs.Add({Op::Write, 0, 0, 3, {}, true});  // three writes take half of what they are given
    const ExportReport report = Export(QStringLiteral("pages.dat"), fs);
    EXPECT_TRUE(report.ok) << report.messages.join(u'\n').toStdString();
    EXPECT_EQ(csv, QByteArray(FixtureCsv));
    EXPECT_GE(fs.Calls(Op::Write), 4);
}

TEST(CsvField, QuotesOnlyWhatMustBeQuoted)
{
    struct Case {
        const char *text;
        const char *field;
    };
    for (const Case c : {Case{"", ""},
                         {"plain text", "plain text"},
                         {"a,b", "\"a,b\""},
                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                         {"a\rb", "\"a\rb\""},
                         {"a\nb", "\"a\nb\""},
                         {" edge ", " edge "}}) {
        EXPECT_EQ(CsvField(QByteArrayView(c.text)), QByteArray(c.field)) << c.text;
    }
}

// The rows as they were first written, field by field through the page record and QString: the
// yardstick the byte-level rows are held to.
namespace reference {

QString PlainAmount(double total)
{
    const std::optional<Amount> amount = DoubleToAmount(total);
    if (!amount || amount->units == 0)
        return {};
    if (amount->units < 0)
        return u'-' + PlainAmount(-total);
    const std::int64_t whole = amount->units / AmountUnitsPerWhole;
    std::int64_t fraction = amount->units % AmountUnitsPerWhole;
    if (fraction == 0)
        return QString::number(whole);
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    return QStringLiteral("%1.%2").arg(whole).arg(fraction, digits, 10, QLatin1Char('0'));
}

QString IsoDate(std::int32_t day)
{
    if (day == NoDateSentinel || DayToDateText(day).isEmpty())
        return {};
    return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate);
}

QString Field(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString field = text;
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QByteArray Row(std::int64_t page, const PageRecord &record)
{
    const QString fields[] = {
        QString::number(page),        QString::number(record.Number), PlainAmount(record.TotalAmount),
        IsoDate(record.DateSerial),   TrimRight(record.ProfitText),   TrimRight(record.PurchaseText),
        TrimRight(record.RecentText), TrimRight(record.OwnedText),
    };
    QString row = Field(fields[0]);
    for (std::size_t i = 1; i < std::size(fields); ++i)
        row += u',' + Field(fields[i]);
    return (row + QStringLiteral("\r\n")).toUtf8();
}

}  // namespace reference

// Random records, and amounts and days near the edges that matter, give the same rows as the
// yardstick, in the user's locale and another.
TEST(CsvRow, MatchesTheFieldByFieldRowsOnRandomRecords)
{
    QRandomGenerator random(20261213);
    const double amounts[] = {0.00005,     0.000049999, 0.00015,
                              2.00005,     12.05,       1.0005,
                              100.1,       0.1 + 0.2,   99999999999999.99,
                              1e14,        1e15,        9.2233720368547e14,
                              9.3e14,      1e300,       5e-324,
                              -0.0,        -1.5,        1.99995,
                              1.999949999, 123456.78905};
    const std::int32_t days[] = {NoDateSentinel, -657434, -657435, 2958465, 2958466, 0, 1, 60, 61, -1};
    const char texts[] = " \0,\"\r\nab\x80\x81\xE9\xFF\xA3z";
    for (const QLocale &locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German)}) {
        SetUserLocale(locale);
        for (int i = 0; i < 20000; ++i) {
            char record[RecordLength];
            for (char &b : record)
                b = static_cast<char>(random.bounded(256));
            if (i % 2 == 0) {
                // Texts from the bytes that matter to trimming, quoting and the code page.
                for (int at = 14; at < RecordLength; ++at)
                    record[at] = texts[random.bounded(static_cast<int>(sizeof texts - 1))];
            }
            double amount;
            switch (i % 4) {
            case 0:
                amount = amounts[random.bounded(static_cast<int>(std::size(amounts)))];
                break;
            case 1:
                amount = random.bounded(1000000) / 10000.0;
                break;
            case 2:
                amount = random.generateDouble() * std::pow(10.0, random.bounded(-6, 17));
                break;
            default:
                std::memcpy(&amount, record + 2, sizeof amount);
                break;
            }
            std::memcpy(record + 2, &amount, sizeof amount);  // little-endian, as is this host
            if (i % 3 == 0) {
                const std::int32_t day = i % 6 == 0
                                             ? days[random.bounded(static_cast<int>(std::size(days)))]
                                             : static_cast<std::int32_t>(random.bounded(-700000, 3000000));
                std::memcpy(record + 10, &day, sizeof day);
            }
            const std::int64_t page = random.bounded(1, 2000000);
            ASSERT_EQ(CsvRow(page, record), reference::Row(page, DecodeRecord(record)))
                << "amount " << amount << ", record " << QByteArray(record, RecordLength).toHex().constData();
        }
    }
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace
}  // namespace tallimor
