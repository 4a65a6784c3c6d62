// The CSV reader: one record at a time, from a buffer of the input.
#include "export/csv_reader.h"

#include <QLocale>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace tallimor {

namespace {

constexpr std::int64_t ReadBytes = 1 << 20;

}  // namespace

// Formats with United States English grouping whatever the user's locale, so 1048576 reads
// "1,048,576" in every message.
QString GroupedNumber(std::int64_t n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(n));
}

// Gives the offset of the first byte that begins no valid UTF-8 character, or -1 when there is
// none. Overlong forms (code below `least`), values above 0x10FFFF and surrogates are refused as
// well as bad lead and continuation bytes. For example, C3 A9 decodes to (0x03 << 6) | 0x29 =
// 0xE9, which is at least 0x80, so it passes; C0 80 decodes to 0 and is refused at the C0.
std::int64_t InvalidUtf8At(QByteArrayView text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::int64_t n = text.size();
    for (std::int64_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
            least = 0x10000;
        } else {
            return i;
        }
        // A sequence needs bytes i to i + more inside the view; with n = 2 and a two-byte lead at
        // offset 1, 1 + 1 >= 2 means it is cut short.
        if (i + more >= n)
            return i;
        for (int k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += more + 1;
    }
    return -1;
}

CsvReader::CsvReader(Source source) : source_(std::move(source)), buffer_(new char[ReadBytes]) {}

// Bytes put back by the byte-order-mark check come first, then the buffer, which is refilled when
// it is used up. Gives -1 at the end of input or after a failure. Only bytes taken from the buffer
// add to consumed_, so a byte put back and read again is counted once.
int CsvReader::Get()
{
    if (againAt_ < again_.size())
        return again_[againAt_++];
    if (at_ == held_) {
        if (ended_)
            return -1;
        const std::int64_t n = source_(buffer_.get(), ReadBytes);
        // A negative count from the source is a negated errno and zero is the end of input; either
        // ends all further reads.
        if (n < 0) {
            failed_ = true;
            problem_ =
                QStringLiteral("the CSV could not be read: %1").arg(qt_error_string(static_cast<int>(-n)));
        }
        if (n <= 0) {
            ended_ = true;
            return -1;
        }
        at_ = 0;
        held_ = n;
    }
    ++consumed_;
    return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(at_++)]);
}

// Emptying the buffer and setting both flags makes every later Next return Malformed at once.
CsvReader::Result CsvReader::Fail(std::int64_t line, const QString &what)
{
    failed_ = true;
    ended_ = true;
    at_ = held_;
    problem_ = QStringLiteral("line %1: %2").arg(line).arg(what);
    return Result::Malformed;
}

// line_ is the line the record begins on, for faults of the whole row; nextLine_ moves on past
// line feeds inside quotes, so a fault at a byte is told at that byte's line. The views in fields_
// point into record_ and hold only until the next call clears it.
CsvReader::Result CsvReader::Next()
{
    if (failed_)
        return Result::Malformed;
    record_.clear();
    ends_.clear();
    fields_.clear();
    line_ = nextLine_;
    if (!started_) {
        started_ = true;
        // A byte-order mark is no part of the first field; other bytes are read again.
        static const int Bom[3] = {0xEF, 0xBB, 0xBF};
        std::vector<int> looked;
        while (looked.size() < 3) {
            const int c = Get();
            if (c < 0)
                break;
            looked.push_back(c);
            if (c != Bom[looked.size() - 1])
                break;
        }
        // For input EF BB 41, the loop stops at 41; as that is no byte-order mark, all three bytes
        // are read again as data.
        if (looked != std::vector<int>(std::begin(Bom), std::end(Bom)))
            again_ = std::move(looked);
        if (failed_)
            return Result::Malformed;
    }
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote };
    State state = State::FieldStart;
    bool any = false;
    auto endField = [this] {
        ends_.push_back(static_cast<std::int64_t>(record_.size()));
        return static_cast<int>(ends_.size()) <= MaxCsvFields;
    };
    auto tooManyFields = [this] {
        return Fail(line_, QStringLiteral("the row has more than %1 fields").arg(MaxCsvFields));
    };
    for (;;) {
        const int c = Get();
        if (failed_)
            return Result::Malformed;
        if (c == 0)
            return Fail(nextLine_, QStringLiteral("the CSV holds a NUL byte, which no text in it can hold"));
        // The limit counts stored field bytes, without quotes or commas, and is checked before
        // each byte is added.
        if (static_cast<std::int64_t>(record_.size()) >= MaxCsvRecordBytes)
            return Fail(
                line_,
                QStringLiteral("the row is longer than %1 bytes").arg(GroupedNumber(MaxCsvRecordBytes)));
        if (c < 0) {
            if (state == State::Quoted)
                return Fail(line_, QStringLiteral("a field in quotes is never closed"));
            // End is given only when the input ends before this record read any byte; an empty
            // line still gives one empty field.
            if (!any && state == State::FieldStart)
                return Result::End;
            if (!endField())
                return tooManyFields();
            break;
        }
        any = true;
        // Inside quotes a line feed is kept in the field; a quote either closes the field or, if
        // another quote follows, stores one quote ("" gives ").
        if (state == State::Quoted) {
            if (c == '"')
                state = State::AfterQuote;
            else {
                if (c == '\n')
                    ++nextLine_;
                record_.push_back(static_cast<char>(c));
            }
            continue;
        }
        if (c == '"') {
            if (state == State::FieldStart) {
                state = State::Quoted;
                continue;
            }
            if (state == State::AfterQuote) {
                record_.push_back('"');
                state = State::Quoted;
                continue;
            }
            return Fail(nextLine_, QStringLiteral("a quote inside a field that does not begin with one"));
        }
        if (c == ',') {
            if (!endField())
                return tooManyFields();
            state = State::FieldStart;
            continue;
        }
        // A carriage return is only accepted as the first byte of CR LF, which then ends the
        // record below.
        if (c == '\r') {
            const int next = Get();
            if (next != '\n') {
                if (failed_)
                    return Result::Malformed;
                return Fail(nextLine_,
                            QStringLiteral("a carriage return that is not followed by a line feed"));
            }
        }
        if (c == '\r' || c == '\n') {
            ++nextLine_;
            if (!endField())
                return tooManyFields();
            break;
        }
        // After a closing quote, only a comma, a line end or the end of input may come.
        if (state == State::AfterQuote)
            return Fail(nextLine_, QStringLiteral("a character after the quote that closes a field"));
        state = State::Unquoted;
        record_.push_back(static_cast<char>(c));
    }
    // ends_ holds each field's end in record_; for the row a,bc, record_ is "abc" and ends_ is {1,
    // 3}, giving "a" and "bc".
    std::int64_t begin = 0;
    for (const std::int64_t end : ends_) {
        const QByteArrayView field(record_.data() + begin, end - begin);
        if (const std::int64_t bad = InvalidUtf8At(field); bad >= 0)
            return Fail(line_, QStringLiteral("the text is not UTF-8 (the byte 0x%1 begins no character)")
                                   .arg(QString::number(static_cast<unsigned char>(field[bad]), 16)
                                            .toUpper()
                                            .rightJustified(2, QLatin1Char('0'))));
        fields_.push_back(field);
        begin = end;
    }
    return Result::Record;
}

}  // namespace tallimor
