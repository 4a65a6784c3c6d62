// Deleting page 1 of a page file of 32,767 pages, against copying the same file durably
// (copy plus flush to disk), measured side by side on this machine.
#include "store/guarded_open.h"
#include "store/page_record.h"
#include "store/rewrite.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tallimor;
using Clock = std::chrono::steady_clock;

constexpr int PageCount = 32767;
constexpr int Rounds = 9;

class NoDialogs : public Dialogs {
public:
    Answer MessageBox(const QString &text, BoxStyle, const QString &) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return Answer::Ok;
    }
    QString InputBox(const QString &, const QString &) override { return {}; }
};

QByteArray PageFile()
{
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(PageCount) * RecordLength);
    for (int n = 1; n <= PageCount; ++n) {
        PageRecord page;
        page.Number = static_cast<std::int16_t>(n);
        page.TotalAmount = n * 1.25;
        page.DateSerial = 36526 + n;
        page.ProfitText = QStringLiteral("%1").arg(n, -ShortTextWidth);
        page.OwnedText = QStringLiteral("Stock number %1").arg(n, -(OwnedTextWidth - 13));
        bytes += EncodeRecord(page);
    }
    return bytes;
}

bool WriteFile(const char *path, const QByteArray &bytes)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.flush();
    return ::fsync(file.handle()) == 0;
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The whole file read and written in large blocks, then flushed to the disk.
double DurableCopy(const char *from, const char *to)
{
    const auto start = Clock::now();
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        return -1;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n)
            return -1;
    }
    if (::fsync(out) != 0)
        return -1;
    ::close(in);
    ::close(out);
    return Milliseconds(Clock::now() - start);
}

double DeletePageOne(FileLayer &files, Dialogs &dialogs)
{
    std::int16_t fileNumber = OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
    if (!fileNumber)
        return -1;
    const std::int32_t count = CountRecords(files, fileNumber);
    const auto start = Clock::now();
    const RewriteOutcome outcome = RewriteThroughTemp(files, dialogs, {"PAGES.DAT", count - 1, 1}, fileNumber);
    const double ms = Milliseconds(Clock::now() - start);
    files.CloseAll();
    return outcome == RewriteOutcome::Rewritten ? ms : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid() || ::chdir(QFile::encodeName(dir.path()).constData()) != 0) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const QByteArray pages = PageFile();
    std::printf("page file: %d pages, %lld bytes, in %s\n", PageCount, static_cast<long long>(pages.size()),
                qPrintable(dir.path()));
    std::printf("%5s  %18s  %18s\n", "round", "delete page 1 ms", "durable copy ms");

    FileLayer files;
    NoDialogs dialogs;
    std::vector<double> deletes;
    std::vector<double> copies;
    for (int round = 1; round <= Rounds; ++round) {
        if (!WriteFile("PAGES.DAT", pages) || !WriteFile("SOURCE.DAT", pages)) {
            std::fprintf(stderr, "cannot write the page files\n");
            return 1;
        }
        // Alternate which goes first, so neither always meets a warmer cache.
        double deleted;
        double copied;
        if (round % 2) {
            deleted = DeletePageOne(files, dialogs);
            copied = DurableCopy("SOURCE.DAT", "COPY.DAT");
        } else {
            copied = DurableCopy("SOURCE.DAT", "COPY.DAT");
            deleted = DeletePageOne(files, dialogs);
        }
        if (deleted < 0 || copied < 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        std::printf("%5d  %18.2f  %18.2f\n", round, deleted, copied);
        deletes.push_back(deleted);
        copies.push_back(copied);
    }
    const double deleteMedian = Median(deletes);
    const double copyMedian = Median(copies);
    std::printf("median of %d rounds: delete page 1 %.2f ms, durable copy %.2f ms, ratio %.2f "
                "(goal: at most 1.2)\n",
                Rounds, deleteMedian, copyMedian, deleteMedian / copyMedian);
    return 0;
}
