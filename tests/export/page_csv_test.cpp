// The pages of a page file as CSV: a page file built byte by byte, compared with the CSV it must
// give, and the files that must be refused.
#include "export/page_csv.h"

#include "conversions/conversions.h"
#include "store/file_layer.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

namespace tallimor {
namespace {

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

// Four pages: texts with commas, quotes, a line break and characters of the code page (0xE9 é,
// 0xA3 £, 0x80 €); amounts of four decimals, zero, below zero and whole; no date, a date, and a
// date outside the years the window shows.
QByteArray FixturePages()
{
    return Record(7, 1234.5678, 45000, "Gain, \"big\"", "  12.50 \xA3", "caf\xE9", "line one\r\ntwo") +
           Record(0, 0.0, NoDateSentinel, "", "", "", "") +
           Record(-3, -5.25, 3000000, "  padded  ", "a\"b", "\x80 9", "x,") +
           Record(32767, 100.0, 2, "2.5", "", "", "plain");
}

const char *const FixtureCsv =
    "Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n"
    "1,7,1234.5678,2023-03-15,\"Gain, \"\"big\"\"\",12.50 \xC2\xA3,caf\xC3\xA9,\"line one\r\ntwo\"\r\n"
    "2,0,,,,,,\r\n"
    "3,-3,,,padded,\"a\"\"b\",\xE2\x82\xAC 9,\"x,\"\r\n"
    "4,32767,100,1900-01-01,2.5,,,plain\r\n";

class PageCsv : public ::testing::Test {
protected:
    // Exports the file of that name into `csv`.
    ExportReport Export(const QString &name)
    {
        QBuffer out(&csv);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        return ExportPages(dir.File(name), out);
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
        csv.clear();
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

TEST_F(PageCsv, NamesThatAreNoPageFileAreRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(dir.File("folder")).constData(), 0755), 0);
    // Nobody writes to the pipe: an export that opened it to read would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("pipe")).constData(), 0644), 0);
    struct Case {
        QString name;
        QString message;
    };
    const QString missing = dir.File("missing.dat");
    for (const Case &c : {Case{QStringLiteral("missing.dat"),
                               missing + QStringLiteral(" cannot be read: No such file or directory.")},
                          Case{QStringLiteral("folder"),
                               dir.File("folder") + QStringLiteral(" is not a page file: it is a folder.")},
                          Case{QStringLiteral("pipe"),
                               dir.File("pipe") + QStringLiteral(" is not a page file: it is a pipe.")}}) {
        SCOPED_TRACE(c.name.toStdString());
        csv.clear();
        const ExportReport report = Export(c.name);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.messages, QStringList{c.message});
        EXPECT_TRUE(csv.isEmpty()) << "nothing is written for a file that is refused";
    }
    QBuffer out(&csv);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const ExportReport device = ExportPages(QStringLiteral("/dev/null"), out);
    EXPECT_EQ(device.messages, QStringList{QStringLiteral("/dev/null is not a page file: it is a device.")});
}

TEST_F(PageCsv, AFailedWriteIsAFailure)
{
    WriteBytes(dir.File("pages.dat"), FixturePages());
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const ExportReport report = ExportPages(dir.File("pages.dat"), full);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.messages.size(), 1);
    EXPECT_TRUE(report.messages[0].startsWith(QStringLiteral("The pages of ") + dir.File("pages.dat") +
                                              QStringLiteral(" could not be written out: ")))
        << report.messages[0].toStdString();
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
        EXPECT_EQ(CsvField(QString::fromUtf8(c.text)), QString::fromUtf8(c.field)) << c.text;
    }
}

}  // namespace
}  // namespace tallimor
