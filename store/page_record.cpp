// One stock page, and its 109-byte form in a page file.
#include "store/page_record.h"

#include "conversions/conversions.h"
#include "store/page_change.h"

#include <QtEndian>

#include <cstring>

namespace tallimor {

namespace {

void PutText(char *record, int offset, const QString &text, int width)
{
    const QByteArray bytes = EncodeCodePage(text, width);
    std::memcpy(record + offset, bytes.constData(), static_cast<std::size_t>(width));
}

// NUL characters are padding, as some other writers fill a field: they read as blanks, so
// that the box shows the text alone and nothing invisible pushes the user's typing out of the
// field.
QString GetText(const char *record, int offset, int width)
{
    return StoreFixed(DecodeCodePage(QByteArray(record + offset, width)).replace(QChar(u'\0'), u' '), width);
}

// Where record n starts; a number below 1 names no record.
std::int64_t CheckedOffset(FileLayer &files, std::int16_t handle, std::int32_t n)
{
    if (n < 1)
        throw FileError(FileErrors::BadRecordNumber, files.NameOf(handle));
    return RecordOffset(n);
}

}  // namespace

PageRecord EmptyPage()
{
    return PageRecord();
}

QByteArray EncodeRecord(const PageRecord &record)
{
    QByteArray bytes(RecordLength, '\0');
    char *out = bytes.data();
    qToLittleEndian<std::int16_t>(record.Number, out + RecordLayout::Number);
    std::uint64_t amountBits;
    std::memcpy(&amountBits, &record.TotalAmount, sizeof amountBits);
    qToLittleEndian<std::uint64_t>(amountBits, out + RecordLayout::Amount);
    qToLittleEndian<std::int32_t>(record.DateSerial, out + RecordLayout::Date);
    PutText(out, RecordLayout::Profit, record.ProfitText, ShortTextWidth);
    PutText(out, RecordLayout::Purchase, record.PurchaseText, ShortTextWidth);
    PutText(out, RecordLayout::Recent, record.RecentText, ShortTextWidth);
    PutText(out, RecordLayout::Owned, record.OwnedText, OwnedTextWidth);
    return bytes;
}

PageRecord DecodeRecord(const char *bytes)
{
    PageRecord record;
    record.Number = qFromLittleEndian<std::int16_t>(bytes + RecordLayout::Number);
    const std::uint64_t amountBits = qFromLittleEndian<std::uint64_t>(bytes + RecordLayout::Amount);
    std::memcpy(&record.TotalAmount, &amountBits, sizeof amountBits);
    record.DateSerial = qFromLittleEndian<std::int32_t>(bytes + RecordLayout::Date);
    record.ProfitText = GetText(bytes, RecordLayout::Profit, ShortTextWidth);
    record.PurchaseText = GetText(bytes, RecordLayout::Purchase, ShortTextWidth);
    record.RecentText = GetText(bytes, RecordLayout::Recent, ShortTextWidth);
    record.OwnedText = GetText(bytes, RecordLayout::Owned, OwnedTextWidth);
    return record;
}

std::int32_t CountRecords(FileLayer &files, std::int16_t handle)
{
    const std::int64_t count = files.Length(handle) / RecordLength;
    // A count cut to fit would have the pages beyond it dropped at the next shortening.
    if (count > MaxRecordCount)
        throw FileError(FileErrors::Overflow, files.NameOf(handle), 0, FileFault::TooManyPages);
    return static_cast<std::int32_t>(count);
}

void ReadRecord(FileLayer &files, std::int16_t handle, std::int32_t n, PageRecord &record)
{
    char bytes[RecordLength];
    files.ReadAt(handle, bytes, RecordLength, CheckedOffset(files, handle, n));
    record = DecodeRecord(bytes);
}

void WriteRecord(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &record)
{
    const QByteArray bytes = EncodeRecord(record);
    PageChange change;
    change.offset = CheckedOffset(files, handle, n);
    change.length = RecordLength;
    change.data = bytes.constData();
    files.Change(handle, change);
}

}  // namespace tallimor
