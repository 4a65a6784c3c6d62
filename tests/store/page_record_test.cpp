// The 109-byte page record on real files, built and checked byte by byte.
#include "store/page_record.h"

#include "conversions/conversions.h"

#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

namespace tallimor {
namespace {

using testing::ErrorOf;
using testing::OpenPageFile;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

// Narrows each int to one char, so a value such as 0xFF becomes the single byte 255; this lets the
// tests spell out expected bytes without string escapes.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// The 109 bytes that EmptyPage() encodes to. The first 10 bytes are zero, covering Number at
// offset 0 (2 bytes) and TotalAmount at offset 2 (8 bytes). Four DateSerial bytes follow at offset
// 10. The last 95 bytes are blanks for the four texts: 15 + 15 + 15 + 50.
QByteArray EmptyPageBytes()
{
    return QByteArray(10, '\0') + Bytes({0x48, 0x2E, 0xFF, 0xFF}) + QByteArray(95, ' ');
}

TEST(PageRecordTest, CountsWholeRecordsOnly)
{
    struct Case {
        int bytes;
        std::int32_t count;
    };
    // A file of 217 bytes is one record plus 108 stray bytes, so it counts as 1. A file of 218
    // bytes is exactly two records. Any tail shorter than 109 bytes is ignored.
    for (const Case c : {Case{0, 0}, {108, 0}, {109, 1}, {217, 1}, {218, 2}}) {
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), QByteArray(c.bytes, 'x'));
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        EXPECT_EQ(CountRecords(files, handle), c.count) << c.bytes << " bytes";
    }
}

// Sparse files, which take no room on the disk: the largest count a page number holds, and one
// past it, which would be cut short and lose its last pages at the next shortening.
TEST(PageRecordTest, ACountBeyondTheLargestPageNumberIsRefused)
{
    // The first size is MaxRecordCount whole records plus a 108-byte tail, which still counts as
    // MaxRecordCount. One more whole record is refused with Overflow, and so is 2^40 bytes, far
    // beyond.
    const std::int64_t largest = MaxRecordCount;
    struct Case {
        std::int64_t bytes;
        std::int16_t error;
    };
    for (const Case c : {Case{largest * RecordLength + RecordLength - 1, 0},
                         {(largest + 1) * RecordLength, FileErrors::Overflow},
                         {(std::int64_t{1} << 40), FileErrors::Overflow}}) {
        ScopedTempDir dir;
        QFile file(dir.File("PAGES.DAT"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize() only sets the length, so the test needs no real room on the disk for these
        // sizes.
        ASSERT_TRUE(file.resize(c.bytes));
        file.close();
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        // Starts at -1, so a CountRecords that throws before assigning cannot pass the equality
        // check below.
        std::int32_t count = -1;
        EXPECT_EQ(ErrorOf([&] { count = CountRecords(files, handle); }), c.error) << c.bytes << " bytes";
        if (c.error == 0) {
            EXPECT_EQ(count, MaxRecordCount);
        }
    }
}

TEST(PageRecordTest, AppendCoversAnIncompleteTail)
{
    ScopedTempDir dir;
    // Two whole pages (218 bytes) plus 32 stray bytes make a 250-byte file, which still counts as
    // 2 pages.
    const QByteArray before = testing::PageFileBytes(2) + QByteArray(250 - 218, 'z');
    WriteBytes(dir.File("PAGES.DAT"), before);
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    ASSERT_EQ(CountRecords(files, handle), 2);

    // Record 3 starts at byte 218, so its write covers the 32 stray bytes and goes on to 218 + 109
    // = 327.
    WriteRecord(files, handle, 3, testing::NumberedPage(3));

    const QByteArray after = ReadBytes(dir.File("PAGES.DAT"));
    ASSERT_EQ(after.size(), 327);
    EXPECT_EQ(after.left(218), before.left(218));
    EXPECT_EQ(after.mid(218), EncodeRecord(testing::NumberedPage(3)));
    EXPECT_EQ(CountRecords(files, handle), 3);
}

TEST(PageRecordTest, EmptyPageOnDisk)
{
    ScopedTempDir dir;
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    // No PAGES.DAT is written first, so record 1 is the entire file afterwards.
    WriteRecord(files, handle, 1, EmptyPage());
    files.CloseAll();
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), EmptyPageBytes());
}

TEST(PageRecordTest, NumbersAreLittleEndianAndPacked)
{
    struct Case {
        const char *what;
        PageRecord page;
        int offset;
        QByteArray bytes;
    };
    PageRecord minusOne = EmptyPage();
    minusOne.Number = -1;
    PageRecord five = EmptyPage();
    five.Number = 5;
    PageRecord twoAndAHalf = EmptyPage();
    twoAndAHalf.TotalAmount = 2.5;
    PageRecord day = EmptyPage();
    day.DateSerial = 36526;  // 1 January 2000
    // Each case sets one field and names the bytes it must take at its offset. Number -1 is 0xFFFF
    // in two's complement. The double 2.5 is 0x4004000000000000, stored lowest byte first. 36526
    // is 0x8EAE, stored as AE 8E 00 00.
    const Case cases[] = {
        {"Number -1", minusOne, 0, Bytes({0xFF, 0xFF})},
        {"Number 5", five, 0, Bytes({0x05, 0x00})},
        {"TotalAmount 2.5", twoAndAHalf, 2, Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40})},
        {"DateSerial 36526", day, 10, Bytes({0xAE, 0x8E, 0x00, 0x00})},
    };
    for (const Case &c : cases) {
        ScopedTempDir dir;
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        WriteRecord(files, handle, 1, c.page);
        files.CloseAll();
        QByteArray expected = EmptyPageBytes();
        // Only the field under test differs from an empty page, so any other field that moves or
        // changes size also fails the check.
        expected.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), expected) << c.what;
    }
}

TEST(PageRecordTest, TextsAreCutOrFilledToTheirWidth)
{
    ScopedTempDir dir;
    PageRecord page = EmptyPage();
    // Twenty letters cut to the 15-letter width leave "ABCDEFGHIJKLMNO" at bytes 14..28. "abc" is
    // filled out with 12 blanks.
    page.ProfitText = StoreFixed(QStringLiteral("ABCDEFGHIJKLMNOPQRST"), ShortTextWidth);
    page.PurchaseText = StoreFixed(QStringLiteral("abc"), ShortTextWidth);
    // Nineteen characters are not cut beforehand, so writing the record must cut them to 15 on its
    // own.
    page.RecentText = QStringLiteral("1234567890123456789");  // too long even unfixed
    page.OwnedText = StoreFixed(QStringLiteral("caf\u00e9"), OwnedTextWidth);
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    WriteRecord(files, handle, 1, page);

    const QByteArray bytes = ReadBytes(dir.File("PAGES.DAT"));
    ASSERT_EQ(bytes.size(), RecordLength);
    EXPECT_EQ(bytes.mid(14, 15), QByteArray("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(bytes.mid(29, 15), QByteArray("abc") + QByteArray(12, ' '));
    EXPECT_EQ(bytes.mid(44, 15), QByteArray("123456789012345"));
    // The é is written as the single Latin-1 byte 0xE9 and followed by 46 blanks, so OwnedText
    // takes 50 bytes from offset 59.
    EXPECT_EQ(bytes.mid(59, 50), QByteArray("caf\xe9") + QByteArray(46, ' '));

    PageRecord back;
    ReadRecord(files, handle, 1, back);
    // Reading does not trim, so a text comes back at its full width, blanks and all.
    EXPECT_EQ(back.PurchaseText, QStringLiteral("abc            "));  // trailing blanks kept
    EXPECT_EQ(back.OwnedText, page.OwnedText);
    EXPECT_EQ(back.ProfitText, QStringLiteral("ABCDEFGHIJKLMNO"));
}

TEST(PageRecordTest, AnyBytesDecode)
{
    // Every byte value in every place: the numbers come back bit for bit, the texts keep
    // their widths.
    for (int value = 0; value < 256; ++value) {
        const QByteArray bytes(RecordLength, static_cast<char>(value));
        const PageRecord page = DecodeRecord(bytes.constData());
        EXPECT_EQ(page.ProfitText.size(), ShortTextWidth);
        EXPECT_EQ(page.PurchaseText.size(), ShortTextWidth);
        EXPECT_EQ(page.RecentText.size(), ShortTextWidth);
        EXPECT_EQ(page.OwnedText.size(), OwnedTextWidth);
        // Only the first 14 bytes, the three numbers, are compared byte for byte; the texts are
        // checked for width alone.
        EXPECT_EQ(EncodeRecord(page).left(14), bytes.left(14)) << value;
    }
    // All 0xFF bytes decode to a NaN TotalAmount and to -1 for both integers, and decoding does
    // not reject them.
    const PageRecord nan = DecodeRecord(QByteArray(RecordLength, '\xff').constData());
    EXPECT_TRUE(std::isnan(nan.TotalAmount));
    EXPECT_EQ(nan.Number, -1);
    EXPECT_EQ(nan.DateSerial, -1);
}

// Another writer may pad its texts with NUL bytes, or leave one inside: they read as blanks, so
// the boxes show the text alone, and the page is written back with blanks.
TEST(PageRecordTest, NulBytesInTextsReadAsBlanks)
{
    QByteArray bytes = EncodeRecord(testing::NumberedPage(1));
    // Leaves the first two text bytes as they are and turns the other 13 of the 15-byte ProfitText
    // into NULs.
    bytes.replace(14 + 2, 13, QByteArray(13, '\0'));  // "P1" and NULs to the end
    bytes.replace(29, 15, QByteArray(15, '\0'));      // nothing but NULs
    // The four-byte literal includes a NUL after the B, so OwnedText starts A, NUL, B, NUL.
    bytes.replace(59, 4, QByteArray("A\0B", 4));      // one inside
    bytes[0] = '\0';                                  // numbers keep their zero bytes
    const PageRecord page = DecodeRecord(bytes.constData());
    EXPECT_EQ(page.ProfitText, StoreFixed(QStringLiteral("P1"), ShortTextWidth));
    EXPECT_EQ(page.PurchaseText, QString(ShortTextWidth, u' '));
    EXPECT_EQ(page.OwnedText, StoreFixed(QStringLiteral("A B"), OwnedTextWidth));
    EXPECT_EQ(page.Number, 0);
    EXPECT_FALSE(page.ProfitText.contains(QChar(u'\0')));
    QByteArray blanks = bytes;
    blanks.replace('\0', ' ');
    // Compared from byte 14 on, because the replace also turned the zero bytes of the numbers into
    // blanks, and numbers must keep their zeros.
    EXPECT_EQ(EncodeRecord(page).mid(14), blanks.mid(14));
}

TEST(PageRecordTest, PrintableBytesSurviveDecodeAndEncode)
{
    QByteArray bytes = testing::PageFileBytes(1);
    // Two of every three text bytes take printable ASCII, 0x20..0x7E. Every index divisible by 3
    // takes a byte from 0xA0..0xFF instead: for example byte 14 becomes 0x23, and byte 15 becomes
    // 0xAF. Decoding and then encoding must give back every byte unchanged.
    for (int i = 14; i < RecordLength; ++i) {
        const int value = 0x20 + (i * 7) % 0x5F;                          // printable ASCII
        bytes[i] = static_cast<char>(i % 3 ? value : 0xA0 + (i % 0x60));  // and Latin-1 letters
    }
    EXPECT_EQ(EncodeRecord(DecodeRecord(bytes.constData())), bytes);
}

TEST(PageRecordTest, ReadsAndWritesByRecordNumber)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), testing::PageFileBytes(3));
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    PageRecord page;
    // Records are numbered from 1, so record 2 is read from bytes 109..217.
    ReadRecord(files, handle, 2, page);
    EXPECT_EQ(page, testing::NumberedPage(2));

    // A write by record number touches only that record's 109 bytes; pages 1 and 3 keep theirs.
    WriteRecord(files, handle, 2, testing::NumberedPage(9));
    const QByteArray bytes = ReadBytes(dir.File("PAGES.DAT"));
    EXPECT_EQ(bytes, testing::PageFileBytes(1) + EncodeRecord(testing::NumberedPage(9)) +
                         EncodeRecord(testing::NumberedPage(3)));
}

TEST(PageRecordTest, FailuresCarryTheirNumbers)
{
    ScopedTempDir dir;
    // One page plus 40 bytes make 149 bytes, too short for record 2, which needs 218.
    WriteBytes(dir.File("PAGES.DAT"), testing::PageFileBytes(1) + QByteArray(40, 'x'));
    testing::FaultyFileSystem fs;
    FileLayer files(fs);
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    PageRecord page;

    EXPECT_EQ(ErrorOf([&] { ReadRecord(files, handle, 2, page); }), FileErrors::PastEndOfFile);
    EXPECT_EQ(ErrorOf([&] { ReadRecord(files, handle, 0, page); }), FileErrors::BadRecordNumber);
    // File number 7 was never opened, which gives BadFileName rather than a record error.
    EXPECT_EQ(ErrorOf([&] { ReadRecord(files, 7, 1, page); }), FileErrors::BadFileName);

    // Each host error injected is mapped to the program's own number: ENOSPC becomes DiskFull, EIO
    // becomes DeviceIo, and ENXIO becomes DeviceUnavailable.
    fs.FailNext(testing::Op::WriteAt, ENOSPC);
    EXPECT_EQ(ErrorOf([&] { WriteRecord(files, handle, 2, page); }), FileErrors::DiskFull);
    fs.FailNext(testing::Op::ReadAt, EIO);
    EXPECT_EQ(ErrorOf([&] { ReadRecord(files, handle, 1, page); }), FileErrors::DeviceIo);
    // CountRecords is failed through StatOpen, so it takes the page file's length from that call.
    fs.FailNext(testing::Op::StatOpen, ENXIO);
    EXPECT_EQ(ErrorOf([&] { static_cast<void>(CountRecords(files, handle)); }),
              FileErrors::DeviceUnavailable);
}

}  // namespace
}  // namespace tallimor
