// A CSV row checked and put into a page's bytes, by the rules the window saves a page by.
#include "export/page_row.h"

#include "export/csv_reader.h"

#include "conversions/conversions.h"
#include "store/page_record.h"

#include <QDate>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tallimor {

namespace {

const char *const ColumnNames[] = {"Page",       "Number",       "TotalAmount", "Date",
                                   "ProfitText", "PurchaseText", "RecentText",  "OwnedText"};
// The record offset of each text, in the same order as ColumnNames from its fifth entry and as
// RecordLayout::TextWidths.
constexpr std::array<int, 4> TextOffsets = {RecordLayout::Profit, RecordLayout::Purchase,
                                            RecordLayout::Recent, RecordLayout::Owned};

// A value as a problem line shows it: control characters as "?", and at most 40 characters.
QString Shown(QByteArrayView value)
{
    // C0 controls, DEL and the C1 range all become "?", so a problem line stays on one line.
    QString text = QString::fromUtf8(value);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            c = u'?';
    }
    // Over 40 characters, the first 39 are kept and an ellipsis is the 40th.
    if (text.size() > 40)
        text = text.left(39) + QChar(0x2026);
    return text;
}

bool AllDigits(QByteArrayView text)
{
    // Empty is not digits, so a sign alone or an empty part fails every check that uses this.
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each character of the code page, and its byte.
struct CodePageBytes {
    // Indexed by code point. Byte 0 is never put in a slot, so 0 can mean "none".
    std::array<std::uint8_t, 0x100> latin{};  // U+0000..U+00FF; 0 where the code page has none
    std::vector<std::pair<char32_t, std::uint8_t>> others;
    CodePageBytes()
    {
        // Byte 0 is left out. The export shows it as a blank, and a NUL character in a text is
        // refused as having no byte.
        for (int b = 1; b < 256; ++b) {
            const QString c = DecodeCodePage(QByteArray(1, static_cast<char>(b)));
            const char32_t u = c.isEmpty() ? 0 : c.at(0).unicode();
            if (u < 0x100)
                latin[u] = static_cast<std::uint8_t>(b);
            else
                others.emplace_back(u, static_cast<std::uint8_t>(b));
        }
        // Sorted by code point, so ByteOf can search with lower_bound.
        std::sort(others.begin(), others.end());
    }
    // 0 where the code page has no such character.
    std::uint8_t ByteOf(char32_t u) const
    {
        if (u < 0x100)
            return latin[u];
        const auto it =
            std::lower_bound(others.begin(), others.end(), std::pair<char32_t, std::uint8_t>(u, 0));
        return it != others.end() && it->first == u ? it->second : 0;
    }
};

const CodePageBytes &CodePage()
{
    // Built on first use from DecodeCodePage and shared by every later call.
    static const CodePageBytes page;
    return page;
}

// A text into its field, from checked UTF-8: false, with the problem, where it is longer than
// the field or holds a character the code page has not.
bool PutText(QByteArrayView text, char *field, int width, QString *problem)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype n = text.size();
    int used = 0;
    // Decodes by the lead byte alone and trusts the continuation bytes, since CsvReader gives only
    // UTF-8 it has checked. An E2 82 AC sequence gives U+20AC, which is then looked up in the code
    // page.
    for (qsizetype i = 0; i < n;) {
        char32_t u = bytes[i];
        int more = 0;
        if (u >= 0xF0) {
            u &= 0x07;
            more = 3;
        } else if (u >= 0xE0) {
            u &= 0x0F;
            more = 2;
        } else if (u >= 0xC0) {
            u &= 0x1F;
            more = 1;
        }
        for (int k = 1; k <= more; ++k)
            u = (u << 6) | (bytes[i + k] & 0x3F);
        i += more + 1;
        // ASCII is taken as its own byte; anything else must be in the code page.
        const std::uint8_t b = u < 0x80 ? static_cast<std::uint8_t>(u) : CodePage().ByteOf(u);
        if (b == 0) {
            const QString code = QStringLiteral("U+") +
                                 QString::number(static_cast<uint>(u), 16).toUpper().rightJustified(4, u'0');
            // A control character is named by its code alone.
            const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
            *problem =
                QStringLiteral("the character %1 is not one a page can hold (Windows-1252)")
                    .arg(control ? code : QStringLiteral("%1 (%2)").arg(QString::fromUcs4(&u, 1), code));
            return false;
        }
        // Characters past the width are still counted, so the problem gives the text's full
        // length, not just the overflow.
        if (used < width)
            field[used] = static_cast<char>(b);
        ++used;
    }
    if (used > width) {
        *problem = QStringLiteral("%1 characters, more than the %2 a page holds").arg(used).arg(width);
        return false;
    }
    // Pads the field with spaces on the right; the export trims these again. The text "abc" in a
    // 10-byte field is stored as "abc" and seven spaces.
    std::memset(field + used, ' ', static_cast<std::size_t>(width - used));
    return true;
}

// Days from 30 December 1899 of a YYYY-MM-DD date in the years 100 to 9999.
std::optional<std::int32_t> DayOf(QByteArrayView text)
{
    // Only exactly four, two and two digits with dashes are taken. "2024-2-05" and "24-02-05" are
    // refused before any number is read.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.first(4)) ||
        !AllDigits(text.sliced(5, 2)) || !AllDigits(text.sliced(8, 2)))
        return std::nullopt;
    const int year = text.first(4).toInt();
    const QDate date(year, text.sliced(5, 2).toInt(), text.sliced(8, 2).toInt());
    // QDate refuses days that do not exist. "2023-02-29" is refused, and year 0099 fails the year
    // check.
    if (year < 100 || !date.isValid())
        return std::nullopt;
    // Counted from the page file's day zero: "1899-12-31" gives 1, and "1899-12-29" gives -1.
    return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(date));
}

// Ten-thousandths of a plain decimal ("-12", "1234.5678"), rounded to four decimals with halves
// away from zero as the window rounds; none where it is no such decimal or lies beyond an amount.
enum class AmountRead { Ok, NotDecimal, TooLarge };
AmountRead AmountOf(QByteArrayView text, std::int64_t *units)
{
    const bool negative = text.startsWith('-');
    if (negative || text.startsWith('+'))
        text = text.sliced(1);
    const qsizetype point = text.indexOf('.');
    const QByteArrayView whole = point < 0 ? text : text.first(point);
    const QByteArrayView fraction = point < 0 ? QByteArrayView() : text.sliced(point + 1);
    // A bare "." or a sign alone is refused. ".5" and "5." are taken, the missing part counting as
    // zero.
    if ((whole.isEmpty() && fraction.isEmpty()) || (!whole.isEmpty() && !AllDigits(whole)) ||
        (point >= 0 && !fraction.isEmpty() && !AllDigits(fraction)) || (whole.isEmpty() && point < 0))
        return AmountRead::NotDecimal;
    // The magnitude is kept unsigned but held to int64's maximum, so negating it at the end cannot
    // overflow.
    constexpr std::uint64_t Limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    auto add = [&value](int digit) {
        // Refuses the digit before value*10+digit can pass Limit, instead of testing after it has
        // wrapped.
        if (value > (Limit - static_cast<std::uint64_t>(digit)) / 10)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(digit);
        return true;
    };
    for (const char c : whole) {
        if (!add(c - '0'))
            return AmountRead::TooLarge;
    }
    // Always exactly four fraction digits go in, padded with zeros. "1234.5" becomes 12345000
    // ten-thousandths.
    for (qsizetype place = 0; place < 4; ++place) {
        if (!add(place < fraction.size() ? fraction[place] - '0' : 0))
            return AmountRead::TooLarge;
    }
    // Only the fifth decimal decides the rounding. "0.00005" gives 1, and "0.00004999" gives 0.
    // With the sign applied afterward, halves round away from zero.
    if (fraction.size() > 4 && fraction[4] >= '5') {
        if (value == Limit)
            return AmountRead::TooLarge;
        ++value;
    }
    *units = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return AmountRead::Ok;
}

}  // namespace

std::optional<PageColumns> ColumnsOf(const std::vector<QByteArrayView> &header, QStringList *problems)
{
    PageColumns columns;
    // The header's field count is kept, so that every row can be held to the same count.
    columns.count = static_cast<int>(header.size());
    std::array<bool, 8> seen{};
    const qsizetype before = problems->size();
    for (int i = 0; i < columns.count; ++i) {
        // Names are matched without surrounding spaces and without regard to case, so " number "
        // finds Number.
        const QString name = QString::fromUtf8(header[static_cast<std::size_t>(i)]).trimmed();
        const auto known = std::find_if(
            std::begin(ColumnNames), std::end(ColumnNames),
            [&name](const char *n) { return name.compare(QLatin1StringView(n), Qt::CaseInsensitive) == 0; });
        if (known == std::end(ColumnNames)) {
            problems->append(QStringLiteral("line 1: \"%1\" is no column of a page; the columns are %2")
                                 .arg(Shown(header[static_cast<std::size_t>(i)]),
                                      QStringLiteral("Page, Number, TotalAmount, Date, ProfitText, "
                                                     "PurchaseText, RecentText and OwnedText")));
            // Each bad name is told and the rest are still checked, so one refusal lists every
            // header problem.
            continue;
        }
        const auto which = static_cast<std::size_t>(known - std::begin(ColumnNames));
        if (seen[which]) {
            problems->append(
                QStringLiteral("line 1: the column %1 is named twice").arg(QLatin1StringView(*known)));
            continue;
        }
        seen[which] = true;
        switch (which) {
        // Page is known but has no place in a record; it is accepted and its values are never
        // read.
        case 0:
            break;
        case 1:
            columns.Number = i;
            break;
        case 2:
            columns.TotalAmount = i;
            break;
        case 3:
            columns.Date = i;
            break;
        default:
            columns.Texts[which - 4] = i;
            break;
        }
    }
    // Any problem this call added refuses the whole header. Problems already in the list do not
    // count.
    if (problems->size() > before)
        return std::nullopt;
    return columns;
}

bool PageFromRow(const PageColumns &columns, const std::vector<QByteArrayView> &row, std::int64_t line,
                 char *record, QStringList *problems)
{
    // A row with the wrong number of fields is refused alone. Its values are not looked at,
    // because they cannot be matched to columns.
    if (static_cast<int>(row.size()) != columns.count) {
        problems->append(QStringLiteral("line %1: %2 fields, but the header names %3 columns")
                             .arg(line)
                             .arg(row.size())
                             .arg(columns.count));
        return false;
    }
    bool ok = true;
    // Records each problem and goes on, so every bad value of the row is told, not just the first.
    // The record's bytes are written either way.
    auto problem = [&](const char *column, const QString &what) {
        problems->append(QStringLiteral("line %1, %2: %3").arg(line).arg(QLatin1StringView(column), what));
        ok = false;
    };
    // A negative column index reads as an empty field, which each value below takes as its zero or
    // blank.
    auto valueOf = [&row](int column) {
        return column < 0 ? QByteArrayView() : row[static_cast<std::size_t>(column)];
    };

    const QByteArrayView number = valueOf(columns.Number);
    std::int16_t whole = 0;
    if (!number.isEmpty()) {
        const QByteArrayView digits = number.startsWith('-') ? number.sliced(1) : number;
        if (!AllDigits(digits)) {
            problem("Number", QStringLiteral("%1 is not a whole number").arg(Shown(number)));
        } else {
            // More than six digits is taken as beyond the range without parsing, since six already
            // exceed int16. "99999" parses and fails the check; "-32768" fits.
            const std::int64_t value = digits.size() > 6 ? std::numeric_limits<std::int64_t>::max()
                                                         : number.toLongLong();
            if (value < std::numeric_limits<std::int16_t>::min() ||
                value > std::numeric_limits<std::int16_t>::max())
                problem("Number",
                        QStringLiteral("%1 is not between %2 and %3")
                            .arg(Shown(number), GroupedNumber(std::numeric_limits<std::int16_t>::min()),
                                 GroupedNumber(std::numeric_limits<std::int16_t>::max())));
            else
                whole = static_cast<std::int16_t>(value);
        }
    }
    qToLittleEndian<std::int16_t>(whole, record + RecordLayout::Number);

    const QByteArrayView total = valueOf(columns.TotalAmount);
    std::int64_t units = 0;
    if (!total.isEmpty()) {
        switch (AmountOf(total, &units)) {
        case AmountRead::Ok:
            break;
        case AmountRead::NotDecimal:
            problem("TotalAmount",
                    QStringLiteral("%1 is not an amount written as a decimal with a dot").arg(Shown(total)));
            break;
        case AmountRead::TooLarge:
            problem("TotalAmount", QStringLiteral("%1 is not between -922,337,203,685,477.5807 and "
                                                  "922,337,203,685,477.5807")
                                       .arg(Shown(total)));
            break;
        }
    }
    // An empty or zero amount is stored as 0.0 directly; any other value goes through
    // AmountToDouble.
    const double amount = units == 0 ? 0.0 : AmountToDouble(Amount{units});
    std::uint64_t amountBits;
    std::memcpy(&amountBits, &amount, sizeof amount);
    qToLittleEndian<std::uint64_t>(amountBits, record + RecordLayout::Amount);

    const QByteArrayView date = valueOf(columns.Date);
    // An empty date stores NoDateSentinel, which the export writes back as an empty field.
    std::int32_t day = NoDateSentinel;
    if (!date.isEmpty()) {
        if (const std::optional<std::int32_t> read = DayOf(date))
            day = *read;
        else
            problem("Date", QStringLiteral("%1 is not a date written YYYY-MM-DD in the years 100 to 9999")
                                .arg(Shown(date)));
    }
    qToLittleEndian<std::int32_t>(day, record + RecordLayout::Date);

    static const char *const TextNames[] = {"ProfitText", "PurchaseText", "RecentText", "OwnedText"};
    // Each text is checked on its own, so a row can give a problem for each text that does not
    // fit.
    for (std::size_t t = 0; t < 4; ++t) {
        QString what;
        if (!PutText(valueOf(columns.Texts[t]), record + TextOffsets[t], RecordLayout::TextWidths[t], &what))
            problem(TextNames[t], what);
    }
    return ok;
}

}  // namespace tallimor
