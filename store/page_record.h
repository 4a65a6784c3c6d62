// One stock page, and its 109-byte form in a page file.
#pragma once

#include "store/file_layer.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <limits>

namespace tallimor {

inline constexpr int RecordLength = 109;                // 2 + 8 + 4 + 15 + 15 + 15 + 50
inline constexpr std::int32_t NoDateSentinel = -53688;  // 1 January 1753: "no date"
inline constexpr int ShortTextWidth = 15;
inline constexpr int OwnedTextWidth = 50;
// Where each field lies in the 109 bytes, packed with no gaps: the number, the amount, the date,
// then the four texts one after another.
namespace RecordLayout {
inline constexpr int Number = 0;
inline constexpr int Amount = 2;
inline constexpr int Date = 10;
inline constexpr int Texts = 14;
inline constexpr int Profit = Texts;
inline constexpr int Purchase = Profit + ShortTextWidth;
inline constexpr int Recent = Purchase + ShortTextWidth;
inline constexpr int Owned = Recent + ShortTextWidth;
// The widths of the four texts, in the order they lie.
inline constexpr std::array<int, 4> TextWidths = {ShortTextWidth, ShortTextWidth, ShortTextWidth,
                                                  OwnedTextWidth};
static_assert(Owned + OwnedTextWidth == RecordLength);
}  // namespace RecordLayout

// The most pages a page file can have: the largest count a page number holds.
inline constexpr std::int32_t MaxRecordCount = std::numeric_limits<std::int32_t>::max();

// Where page n, counted from 1, starts in a page file.
constexpr std::int64_t RecordOffset(std::int32_t n)
{
    return static_cast<std::int64_t>(n - 1) * RecordLength;
}

// Text fields always hold exactly their width in characters (see StoreFixed).
struct PageRecord {
    std::int16_t Number = 0;
    double TotalAmount = 0.0;
    std::int32_t DateSerial = NoDateSentinel;
    QString ProfitText = QString(ShortTextWidth, u' ');
    QString PurchaseText = QString(ShortTextWidth, u' ');
    QString RecentText = QString(ShortTextWidth, u' ');
    QString OwnedText = QString(OwnedTextWidth, u' ');

    // Field by field; numbers by value, texts character for character.
    friend bool operator==(const PageRecord &, const PageRecord &) = default;
};

// The page stored for seven empty field boxes.
PageRecord EmptyPage();

// Little-endian numbers, texts in the 8-bit code page, packed with no gaps.
QByteArray EncodeRecord(const PageRecord &record);
// `bytes` holds at least RecordLength bytes; any bytes decode. NULs in texts become blanks.
PageRecord DecodeRecord(const char *bytes);

// Whole records in the open file: its length divided by 109, the remainder dropped. A file of
// more than MaxRecordCount records is error 6 (overflow), not a count cut short.
[[nodiscard]] std::int32_t CountRecords(FileLayer &files, std::int16_t handle);
// Record n, counted from 1. A short read is file error 62; other failures carry their number.
void ReadRecord(FileLayer &files, std::int16_t handle, std::int32_t n, PageRecord &record);
// Replaces record n in place, or appends it when n is one past the last whole record
// (covering an incomplete tail), as one change under the file's journal: on disk when it
// returns, or not made at all.
void WriteRecord(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &record);

}  // namespace tallimor
