// A CSV text read a record at a time: RFC 4180, UTF-8 with or without a byte-order mark, lines
// ending in LF or CR LF. Input it cannot take is refused with the line it is on, never read on.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tallimor {

// The longest record, and the most fields in one, that are read: a page's row is far shorter.
inline constexpr std::int64_t MaxCsvRecordBytes = 64 << 10;
inline constexpr int MaxCsvFields = 256;

class CsvReader {
public:
    // Fills `data` with up to `size` bytes: how many, 0 at the end, or -errno.
    using Source = std::function<std::int64_t(char *data, std::int64_t size)>;
    explicit CsvReader(Source source);

    enum class Result {
        Record,     // Fields() holds the next record
        End,        // no more records
        Malformed,  // Problem() says what and where; nothing more is read
    };
    Result Next();

    // The fields of the record Next() read, unquoted, as UTF-8 that has been checked; valid until
    // the next call.
    const std::vector<QByteArrayView> &Fields() const { return fields_; }
    // The line the record began on, counted from 1.
    std::int64_t Line() const { return line_; }
    // "line 3: a NUL byte ..."; or the system's reason when the input could not be read.
    const QString &Problem() const { return problem_; }
    // Bytes taken from the source so far.
    std::int64_t BytesRead() const { return consumed_; }

private:
    // The next byte, or -1 at the end (or on a failure, Problem() then set).
    int Get();
    Result Fail(std::int64_t line, const QString &what);

    Source source_;
    std::unique_ptr<char[]> buffer_;  // ReadBytes, not cleared first
    std::int64_t at_ = 0;
    std::int64_t held_ = 0;
    std::int64_t consumed_ = 0;
    bool ended_ = false;
    bool started_ = false;
    bool failed_ = false;
    std::vector<int> again_;  // bytes taken while looking for a byte-order mark, to be read again
    std::size_t againAt_ = 0;
    std::vector<char> record_;
    std::vector<std::int64_t> ends_;
    std::vector<QByteArrayView> fields_;
    std::int64_t line_ = 1;
    std::int64_t nextLine_ = 1;
    QString problem_;
};

// Where bytes that are not UTF-8 begin in `text`, or -1 where all of it is: overlong forms,
// surrogates and code points past U+10FFFF are not UTF-8.
std::int64_t InvalidUtf8At(QByteArrayView text);

// A whole number with commas between its thousands, as problems name limits: "-32,768".
QString GroupedNumber(std::int64_t n);

}  // namespace tallimor
