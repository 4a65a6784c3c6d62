// A page file written as CSV, from the records' bytes, for tallimor --export.
#include "export/page_csv.h"

#include "store/journal_place.h"
#include "store/messages.h"
#include "store/pending_change.h"

#include "conversions/conversions.h"
#include "store/page_record.h"

#include <QDate>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tallimor {

namespace {

const QByteArray Header =
    QByteArrayLiteral("Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n");

// Pages read at a time: about a megabyte.
constexpr qsizetype PagesPerRead = 9600;
// How long the export waits for a change a running Tallimor is making, and how often it looks.
constexpr std::chrono::milliseconds ChangeWait{5000};
constexpr std::chrono::milliseconds ChangeWaitPoll{20};
// Bytes of rows gathered before they are written out.
constexpr qsizetype WriteSize = 1 << 20;
// The longest row a page can give: the numbers, and each text byte as three UTF-8 bytes, each
// doubled inside quotes.
constexpr qsizetype LongestRow = 200 + 2 * 3 * (RecordLength - RecordLayout::Texts) + 8;

// Each byte of the page file's code page in UTF-8, as the window shows it: NUL, a padding some
// other writers use, reads as a blank.
struct Utf8Byte {
    char bytes[3];
    std::uint8_t length;
};
const std::array<Utf8Byte, 256> &CodePageInUtf8()
{
    static const std::array<Utf8Byte, 256> table = [] {
        std::array<Utf8Byte, 256> built{};
        for (int b = 0; b < 256; ++b) {
            const QByteArray utf8 = b == 0 ? QByteArray(" ")
                                           : DecodeCodePage(QByteArray(1, static_cast<char>(b))).toUtf8();
            built[b].length = static_cast<std::uint8_t>(std::min<qsizetype>(utf8.size(), 3));
            std::memcpy(built[b].bytes, utf8.constData(), built[b].length);
        }
        return built;
    }();
    return table;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\0';
}

bool NeedsQuotes(char c)
{
    return c == ',' || c == '"' || c == '\r' || c == '\n';
}

char *PutInteger(char *at, std::int64_t value)
{
    return std::to_chars(at, at + 24, value).ptr;
}

// The stored amount above zero, as exact as it is kept: the shortest decimal that reads back as
// the value, rounded to four decimals (halves away from zero), with no trailing zeros. Nothing
// where it rounds to zero, or is no amount.
char *PutPositiveAmount(char *at, double total)
{
    if (!(total > 0))
        return at;
    std::uint64_t units;
    if (total < 1e14) {
        // The shortest decimal in fixed notation: "1234.5678", "0.00005", "12".
        char digits[400];
        const char *end = std::to_chars(digits, digits + sizeof digits, total, std::chars_format::fixed).ptr;
        const char *p = digits;
        std::uint64_t whole = 0;
        for (; p < end && *p != '.'; ++p)
            whole = whole * 10 + static_cast<std::uint64_t>(*p - '0');
        std::uint64_t fraction = 0;
        const char *decimals = p < end ? p + 1 : end;
        for (int place = 0; place < 4; ++place) {
            const char *digit = decimals + place;
            fraction = fraction * 10 + (digit < end ? static_cast<std::uint64_t>(*digit - '0') : 0);
        }
        units = whole * AmountUnitsPerWhole + fraction;
        if (decimals + 4 < end && decimals[4] >= '5')
            ++units;
    } else {
        const std::optional<Amount> amount = DoubleToAmount(total);
        if (!amount)
            return at;
        units = static_cast<std::uint64_t>(amount->units);
    }
    if (units == 0)
        return at;
    at = std::to_chars(at, at + 24, units / AmountUnitsPerWhole).ptr;
    std::uint64_t fraction = units % AmountUnitsPerWhole;
    if (fraction == 0)
        return at;
    *at++ = '.';
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    for (int place = digits - 1; place >= 0; --place) {
        at[place] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return at + digits;
}

// The stored amount, below zero too (which the window shows as an empty box, but keeps); nothing
// for zero, or for bytes that are no amount, so that an import stores zero.
char *PutAmount(char *at, double total)
{
    if (!(total < 0))
        return PutPositiveAmount(at, total);
    *at = '-';
    char *const end = PutPositiveAmount(at + 1, -total);
    return end == at + 1 ? at : end;
}

// Days counted from 30 December 1899, as the page file keeps dates.
constexpr std::int64_t DaysTo1970 = 25569;

// The date as YYYY-MM-DD; nothing for no date, nor for the days the window cannot show.
char *PutDate(char *at, std::int32_t day)
{
    static const std::int64_t firstDay = QDate(1899, 12, 30).daysTo(QDate(100, 1, 1));
    static const std::int64_t lastDay = QDate(1899, 12, 30).daysTo(QDate(9999, 12, 31));
    if (day == NoDateSentinel || day < firstDay || day > lastDay)
        return at;
    // The civil date of a day count, in whole eras of 400 years from 1 March of year 0.
    const std::int64_t z = day - DaysTo1970 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int dayOfMonth = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const auto put = [&at](int value, int width) {
        for (int place = width - 1; place >= 0; --place) {
            at[place] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        at += width;
    };
    put(year, 4);
    *at++ = '-';
    put(month, 2);
    *at++ = '-';
    put(dayOfMonth, 2);
    return at;
}

// A field from UTF-8 bytes, quoted where it must be.
char *PutField(char *at, const char *text, qsizetype length)
{
    const char *end = text + length;
    if (std::find_if(text, end, NeedsQuotes) == end) {
        std::memcpy(at, text, static_cast<std::size_t>(length));
        return at + length;
    }
    *at++ = '"';
    for (const char *c = text; c < end; ++c) {
        if (*c == '"')
            *at++ = '"';
        *at++ = *c;
    }
    *at++ = '"';
    return at;
}

// A text of the record, from the code page, without the blanks that fill it on the right (the
// blanks it begins with are kept), quoted where it must be.
char *PutText(char *at, const char *text, int width)
{
    const char *begin = text;
    const char *end = text + width;
    while (end > begin && IsBlank(end[-1]))
        --end;
    const std::array<Utf8Byte, 256> &utf8 = CodePageInUtf8();
    const bool quoted = std::find_if(begin, end, NeedsQuotes) != end;
    if (quoted)
        *at++ = '"';
    for (const char *c = begin; c < end; ++c) {
        const Utf8Byte &u = utf8[static_cast<unsigned char>(*c)];
        if (quoted && *c == '"')
            *at++ = '"';
        std::memcpy(at, u.bytes, 3);  // whole, so that the copy is of a fixed length
        at += u.length;
    }
    if (quoted)
        *at++ = '"';
    return at;
}

// A page's row, at most LongestRow bytes.
char *PutRow(char *at, std::int64_t page, const char *record)
{
    at = PutInteger(at, page);
    *at++ = ',';
    at = PutInteger(at, qFromLittleEndian<std::int16_t>(record + RecordLayout::Number));
    *at++ = ',';
    std::uint64_t amountBits = qFromLittleEndian<std::uint64_t>(record + RecordLayout::Amount);
    double amount;
    std::memcpy(&amount, &amountBits, sizeof amount);
    at = PutAmount(at, amount);
    *at++ = ',';
    at = PutDate(at, qFromLittleEndian<std::int32_t>(record + RecordLayout::Date));
    int offset = RecordLayout::Texts;
    for (const int width : RecordLayout::TextWidths) {
        *at++ = ',';
        at = PutText(at, record + offset, width);
        offset += width;
    }
    *at++ = '\r';
    *at++ = '\n';
    return at;
}

// Rows gathered in a large block and written out to a descriptor when it fills: all of every
// block, however many writes that takes.
class RowWriter {
public:
    RowWriter(FileSystem &fs, int out) : fs_(fs), out_(out), buffer_(WriteSize + LongestRow) {}

    // Room for one more row.
    char *At() { return buffer_.data() + used_; }
    // The row put at At() ends at `end`; false when a block could not be written out.
    bool Took(char *end)
    {
        used_ = end - buffer_.data();
        return used_ < WriteSize || Flush();
    }
    bool Put(const QByteArray &bytes)
    {
        std::memcpy(At(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return Took(At() + bytes.size());
    }
    bool Flush()
    {
        const char *data = buffer_.data();
        while (used_ > 0) {
            const std::int64_t n = fs_.Write(out_, data, used_);
            if (n <= 0) {
                error_ = n < 0 ? static_cast<int>(-n) : EIO;
                return false;
            }
            data += n;
            used_ -= n;
        }
        return true;
    }
    int Error() const { return error_; }  // errno of the write that failed

private:
    FileSystem &fs_;
    int out_;
    std::vector<char> buffer_;
    qsizetype used_ = 0;
    int error_ = 0;
};

// How the reading of a page file ended.
struct ReadEnd {
    std::optional<QString> failure;  // why the file could not be read, in one line
    qsizetype leftOver = 0;          // bytes at the end that are not a whole page
    bool stopped = false;            // `take` asked to stop
    QStringList notes;               // what the user is told besides, one line each
};

// Everything the export reads of a page file goes through here: it opens the file at `path`
// to read, and only a plain file (looked at before the open, so that a pipe or a device is
// never opened at all, and once more after it), then hands `take` its whole pages, a block at
// a time, until the end or until `take` gives back false.
ReadEnd ReadPages(FileSystem &fs, const QString &path, const QString &name, const QString &journalFolder,
                  const std::function<bool(const char *pages, qsizetype count)> &take)
{
    ReadEnd end;
    auto hostFailure = [&](const char *what, int error) {
        end.failure = QStringLiteral("%1 %2: %3.").arg(name, QLatin1StringView(what), qt_error_string(error));
        return end;
    };
    auto notAPageFile = [&](FileKind kind) {
        end.failure = QStringLiteral("%1 cannot be read: %2.").arg(name, NotAPageFileReason(kind));
        return end;
    };
    const QByteArray file = QFile::encodeName(path);
    // A name decoded with stand-ins for bytes that are not text would reach another file, or none.
    if (path.contains(QChar::ReplacementCharacter) || QFile::decodeName(file) != path) {
        end.failure = QStringLiteral(
                          "%1 could not be opened: its name is not text in this system's character encoding.")
                          .arg(name);
        return end;
    }
    FileStatus status;
    if (const int failed = fs.Stat(file, &status))
        return hostFailure("cannot be read", -failed);
    if (!status.isRegular)
        return notAPageFile(status.kind);
    OpenOptions options;
    options.access = OpenAccess::Read;
    const int fd = fs.Open(file, options, 0);
    if (fd < 0)
        return hostFailure("cannot be read", -fd);
    struct Closer {
        FileSystem &fs;
        int fd;
        // Only read: a failing close loses nothing.
        ~Closer() { static_cast<void>(fs.Close(fd)); }
    } closer{fs, fd};
    if (const int failed = fs.StatOpen(fd, &status))
        return hostFailure("cannot be read", -failed);
    if (!status.isRegular)
        return notAPageFile(status.kind);
    // A Tallimor changing the file holds this lock while it writes a step of a change: the pages
    // are read whole, as a step left them, never half of one. Given up when the file is closed.
    // A change is waited for a few seconds, not for ever: a Tallimor stopped in the middle of one
    // would hold the export too.
    const auto deadline = std::chrono::steady_clock::now() + ChangeWait;
    for (;;) {
        const int failed = fs.LockRange(fd, RangeLock::TryShared);
        if (failed == 0)
            break;
        if ((failed != -EAGAIN && failed != -EACCES) || std::chrono::steady_clock::now() >= deadline) {
            if (failed != -EAGAIN && failed != -EACCES)
                return hostFailure("cannot be read", -failed);
            end.failure = QStringLiteral(
                              "%1 is being changed by Tallimor, which has not finished within %2 "
                              "seconds; try again when it has.")
                              .arg(name)
                              .arg(ChangeWait.count() / 1000);
            return end;
        }
        std::this_thread::sleep_for(ChangeWaitPoll);
    }
    // A change cut short (by a crash, or a disk that failed part way) is kept in its journal and
    // finished when Tallimor opens the file next; until then the pages are read as it leaves them.
    PendingChange pending;
    const QByteArray folder = journalFolder.isEmpty() ? QByteArray() : QFile::encodeName(journalFolder);
    if (const int failed = pending.Look(fs, fd, PlacesOf(fs, file, status, folder)))
        return hostFailure("cannot be read", failed);
    if (pending.Result() == PendingChange::Found::Unreadable) {
        end.failure =
            UnreadableJournalLine(name, ShownName(pending.JournalName()), UserNameOf(pending.Maker()));
        return end;
    }
    if (!pending.PassedOver().isEmpty())
        end.notes << UntrustedJournalNote(name, ShownName(pending.PassedOver()));
    if (pending.Result() == PendingChange::Found::Waiting)
        end.notes << QStringLiteral(
                         "%1 has a change that Tallimor did not finish, kept in its journal file %2; "
                         "its pages are written as that change leaves them. Open %1 in Tallimor "
                         "to finish it.")
                         .arg(name, ShownName(pending.JournalName()));
    else if (pending.Result() == PendingChange::Found::Running)
        end.notes << QStringLiteral(
                         "%1 is being changed by Tallimor, which keeps the change in its journal file "
                         "%2; its pages are written as that change will leave them.")
                         .arg(name, ShownName(pending.JournalName()));
    else if (pending.Result() == PendingChange::Found::DoesNotFit)
        end.notes << QStringLiteral(
                         "%1 has a journal file %2 whose change was made for other bytes than %1 "
                         "holds; its pages are written as they are.")
                         .arg(name, ShownName(pending.JournalName()));

    std::vector<char> buffer(static_cast<std::size_t>(RecordLength * PagesPerRead));
    const auto size = static_cast<qsizetype>(buffer.size());
    qsizetype held = 0;  // bytes in the buffer not yet handed on
    std::int64_t offset = 0;
    for (;;) {
        const std::int64_t n = std::clamp<std::int64_t>(pending.Length() - offset, 0, size - held);
        if (n == 0)
            break;
        if (const int failed = pending.Read(fs, fd, buffer.data() + held, n, offset))
            return hostFailure("could not be read", failed);
        offset += n;
        held += n;
        const qsizetype whole = held / RecordLength;
        if (whole > 0 && !take(buffer.data(), whole)) {
            end.stopped = true;
            return end;
        }
        const qsizetype used = whole * RecordLength;
        std::memmove(buffer.data(), buffer.data() + used, static_cast<std::size_t>(held - used));
        held -= used;
    }
    end.leftOver = held;
    return end;
}

}  // namespace

QString ShownName(const QString &path)
{
    QString shown = path;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return shown;
}

QByteArray CsvField(QByteArrayView text)
{
    QByteArray field(2 * text.size() + 2, Qt::Uninitialized);
    field.truncate(PutField(field.data(), text.data(), text.size()) - field.data());
    return field;
}

QByteArray CsvRow(std::int64_t page, const char *record)
{
    QByteArray row(LongestRow, Qt::Uninitialized);
    row.truncate(PutRow(row.data(), page, record) - row.data());
    return row;
}

ExportReport ExportPages(const QString &path, int out, const QString &journalFolder, FileSystem &fs)
{
    ExportReport report;
    const QString name = ShownName(path);
    RowWriter writer(fs, out);
    std::int64_t page = 0;
    bool headerWritten = false;
    const ReadEnd end = ReadPages(fs, path, name, journalFolder, [&](const char *pages, qsizetype count) {
        if (!headerWritten && !writer.Put(Header))
            return false;
        headerWritten = true;
        for (qsizetype i = 0; i < count; ++i) {
            if (!writer.Took(PutRow(writer.At(), ++page, pages + i * RecordLength)))
                return false;
        }
        return true;
    });
    report.messages << end.notes;
    if (end.failure) {
        report.messages << *end.failure;
        return report;
    }
    if (end.stopped || (!headerWritten && !writer.Put(Header)) || !writer.Flush()) {
        report.messages << QStringLiteral("The pages of %1 could not be written out: %2.")
                               .arg(name, qt_error_string(writer.Error()));
        return report;
    }
    report.ok = true;
    if (end.leftOver > 0) {
        report.messages << QStringLiteral("%1 ends in %2 bytes that are not a whole page; they are left out.")
                               .arg(name)
                               .arg(end.leftOver);
    }
    return report;
}

}  // namespace tallimor
