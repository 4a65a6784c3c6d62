#include "export/page_csv.h"

#include "conversions/conversions.h"

#include <QDate>
#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallimor {

namespace {

const QLatin1StringView Header("Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText");
const QLatin1StringView RowEnd("\r\n");

// Pages read at a time.
constexpr int PagesPerRead = 512;

// The stored amount, as exact as it is kept (four decimals), with no trailing zeros.
QString PlainAmount(double total)
{
    const std::optional<Amount> amount = DoubleToAmount(total);
    if (!amount || amount->units <= 0)
        return {};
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
    // No date, and the days the window cannot show, give an empty box there and here.
    if (day == NoDateSentinel || DayToDateText(day).isEmpty())
        return {};
    return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate);
}

// The name as given, on one line: control characters become "?".
QString Shown(const QString &path)
{
    QString shown = path;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return shown;
}

QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

// Closes the descriptor when the export ends, however it ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

QString CsvField(const QString &text)
{
    const bool quoted =
        text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n');
    if (!quoted)
        return text;
    QString field = text;
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QString CsvHeader()
{
    return Header + RowEnd;
}

QString CsvRow(std::int64_t page, const PageRecord &record)
{
    const QString fields[] = {
        QString::number(page),
        QString::number(record.Number),
        PlainAmount(record.TotalAmount),
        IsoDate(record.DateSerial),
        TrimBoth(record.ProfitText),
        TrimBoth(record.PurchaseText),
        TrimBoth(record.RecentText),
        TrimBoth(record.OwnedText),
    };
    QString row = CsvField(fields[0]);
    for (std::size_t i = 1; i < std::size(fields); ++i)
        row += u',' + CsvField(fields[i]);
    return row + RowEnd;
}

ExportReport ExportPages(const QString &path, QIODevice &out)
{
    ExportReport report;
    const QString name = Shown(path);
    const QByteArray file = QFile::encodeName(path);
    auto fail = [&](const QString &message) {
        report.ok = false;
        report.messages << message;
        return report;
    };
    auto hostFailure = [&](const char *what, int error) {
        return fail(QStringLiteral("%1 %2: %3.").arg(name, QLatin1StringView(what), qt_error_string(error)));
    };

    // Looked at before it is opened, so that a pipe or a device is never opened at all; the open
    // itself neither waits nor takes a terminal, and what it opened is checked once more.
    struct stat status;
    if (::stat(file.constData(), &status) < 0)
        return hostFailure("cannot be read", errno);
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a page file: it is %2.").arg(name, KindOf(status.st_mode)));
    int fd;
    do
        fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return hostFailure("cannot be read", errno);
    const Descriptor opened(fd);
    if (::fstat(fd, &status) < 0)
        return hostFailure("cannot be read", errno);
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a page file: it is %2.").arg(name, KindOf(status.st_mode)));

    auto put = [&](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        return out.write(bytes) == bytes.size();
    };
    auto writeFailure = [&] {
        return fail(
            QStringLiteral("The pages of %1 could not be written out: %2.").arg(name, out.errorString()));
    };
    if (!put(CsvHeader()))
        return writeFailure();

    QByteArray buffer(RecordLength * PagesPerRead, Qt::Uninitialized);
    qsizetype held = 0;  // bytes in the buffer not yet written out
    std::int64_t page = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + held, static_cast<size_t>(buffer.size() - held));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return hostFailure("could not be read", errno);
        if (n == 0)
            break;
        held += n;
        QString rows;
        qsizetype at = 0;
        for (; held - at >= RecordLength; at += RecordLength)
            rows += CsvRow(++page, DecodeRecord(buffer.constData() + at));
        if (!put(rows))
            return writeFailure();
        std::memmove(buffer.data(), buffer.constData() + at, static_cast<size_t>(held - at));
        held -= at;
    }
    report.ok = true;
    if (held > 0) {
        report.messages << QStringLiteral("%1 ends in %2 bytes that are not a whole page; they are left out.")
                               .arg(name)
                               .arg(held);
    }
    return report;
}

}  // namespace tallimor
