// What the changes of a page file cost, each against what a durable write of the same kind costs
// on this machine, measured side by side in one run: deleting page 1 and the last page of 32,767,
// saving one page, leaving a file (Open File) with and without an incomplete last page; and
// deleting page 1 of 32,767 pages and of 1 GB of pages with data beside a durable copy of the same
// file, with the journal's largest size and the deletion's peak memory.
#include "store/guarded_open.h"
#include "store/page_record.h"
#include "store/shorten.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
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
        failed = true;
        return Answer::Ok;
    }
    QString InputBox(const QString &, const QString &) override { return {}; }
    bool failed = false;
};

// Counts what reaches the disk: writes, cuts and flushes.
class CountingFileSystem : public FileSystem {
public:
    FileSystem &host = HostFileSystem();
    int writes = 0;
    int Open(const QByteArray &p, const OpenOptions &o, std::uint32_t m) override
    {
        return host.Open(p, o, m);
    }
    int Close(int fd) override { return host.Close(fd); }
    std::int64_t ReadAt(int fd, char *d, std::int64_t l, std::int64_t o) override
    {
        return host.ReadAt(fd, d, l, o);
    }
    std::int64_t WriteAt(int fd, const char *d, std::int64_t l, std::int64_t o) override
    {
        ++writes;
        return host.WriteAt(fd, d, l, o);
    }
    int Truncate(int fd, std::int64_t l) override
    {
        ++writes;
        return host.Truncate(fd, l);
    }
    int Sync(int fd) override
    {
        ++writes;
        return host.Sync(fd);
    }
    int SyncData(int fd) override
    {
        ++writes;
        // The journal as large as it grows: looked at each time it is flushed.
        FileStatus status;
        const QString name = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        if (name.contains(QStringLiteral("~~Jnl~~")) && host.StatOpen(fd, &status) == 0)
            largestJournal = std::max(largestJournal, status.size);
        return host.SyncData(fd);
    }
    std::int64_t largestJournal = 0;
    void StartWriteback(int fd, std::int64_t o, std::int64_t l) override { host.StartWriteback(fd, o, l); }
    int LockRange(int fd, RangeLock k) override { return host.LockRange(fd, k); }
    int SetPermissions(int fd, std::uint32_t p) override { return host.SetPermissions(fd, p); }
    int SetOwner(int fd, std::uint32_t o, std::uint32_t g) override { return host.SetOwner(fd, o, g); }
    int SetAccess(int fd, std::uint32_t p, const AccessList &a) override { return host.SetAccess(fd, p, a); }
    std::uint32_t EffectiveUser() override { return host.EffectiveUser(); }
    bool UserInGroup(std::uint32_t user, std::uint32_t group) override
    {
        return host.UserInGroup(user, group);
    }
    int StatOpen(int fd, FileStatus *s) override { return host.StatOpen(fd, s); }
    int Lock(int fd) override { return host.Lock(fd); }
    int Stat(const QByteArray &p, FileStatus *s) override { return host.Stat(p, s); }
    int Lstat(const QByteArray &p, FileStatus *s) override { return host.Lstat(p, s); }
    int ReadLink(const QByteArray &p, QByteArray *t) override { return host.ReadLink(p, t); }
    int Rename(const QByteArray &f, const QByteArray &t) override { return host.Rename(f, t); }
    int Remove(const QByteArray &p) override
    {
        ++writes;
        return host.Remove(p);
    }
    int Link(const QByteArray &f, const QByteArray &t) override { return host.Link(f, t); }
    int SyncDirectory(const QByteArray &p) override
    {
        ++writes;
        return host.SyncDirectory(p);
    }
    int ListDirectory(const QByteArray &p, std::vector<QByteArray> *n) override
    {
        return host.ListDirectory(p, n);
    }
    int SetCurrentDirectory(const QByteArray &p) override { return host.SetCurrentDirectory(p); }
    int MakeDirectory(const QByteArray &p, std::uint32_t m) override { return host.MakeDirectory(p, m); }
    int Access(const QByteArray &p, int m) override { return host.Access(p, m); }
    std::int64_t Write(int fd, const char *d, std::int64_t l) override { return host.Write(fd, d, l); }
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

// The whole file read and written in large blocks into a new file, then flushed to the disk.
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

// One page written over its place in a file and flushed: pwrite and fdatasync.
double DurableWrite(const char *path, int round)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char page[RecordLength];
    std::memset(page, 'a' + round % 26, sizeof page);
    const auto start = Clock::now();
    const bool ok = ::pwrite(fd, page, sizeof page, 100 * RecordLength) == RecordLength &&
                    ::fdatasync(fd) == 0;
    const double ms = Milliseconds(Clock::now() - start);
    ::close(fd);
    return ok ? ms : -1;
}

struct Measured {
    double ms = -1;
    int writes = 0;
};

// Opens PAGES.DAT, runs `before` untimed (to bring the file's journal into being, as a session's
// earlier changes would), then times `change`, counting what it writes.
Measured Time(const std::function<bool(FileLayer &, Dialogs &, std::int16_t &)> &change,
              const std::function<bool(FileLayer &, Dialogs &, std::int16_t &)> &before = {})
{
    CountingFileSystem fs;
    NoDialogs dialogs;
    Measured measured;
    {
        FileLayer files(fs);
        std::int16_t handle =
            OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
        if (!handle || (before && !before(files, dialogs, handle)))
            return {};
        fs.writes = 0;
        const auto start = Clock::now();
        const bool ok = change(files, dialogs, handle);
        measured.ms = Milliseconds(Clock::now() - start);
        measured.writes = fs.writes;
        if (!ok || dialogs.failed)
            measured.ms = -1;
        files.CloseAll();
    }
    return measured;
}

bool Rewrite(FileLayer &files, Dialogs &dialogs, std::int16_t &handle, std::int32_t count, std::int32_t skip)
{
    return ShortenInPlace(files, dialogs, {"PAGES.DAT", count, skip}, handle) == ShortenOutcome::Done;
}

bool SavePage(FileLayer &files, std::int16_t handle, int n, int number)
{
    PageRecord page;
    page.Number = static_cast<std::int16_t>(number);
    WriteRecord(files, handle, n, page);
    return true;
}

// Leaving the file the way Open File does: the pages are cut to those counted, and the file is
// closed, its journal with it.
bool Leave(FileLayer &files, Dialogs &dialogs, std::int16_t &handle)
{
    const bool ok = Rewrite(files, dialogs, handle, CountRecords(files, handle), 0);
    files.Close(handle);
    handle = 0;
    return ok;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A page file of `bytes` bytes whose pages all hold data (no two blocks alike, so no step of a
// deletion is left out and nothing stays sparse), on the disk before anything is timed.
bool WriteDataFile(const char *path, qint64 bytes)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> chunk(1 << 20);
    std::uint64_t seed = 88172645463325252ull;
    bool ok = true;
    for (qint64 done = 0; ok && done < bytes;) {
        for (char &c : chunk) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            c = static_cast<char>(seed);
        }
        const qint64 n = std::min<qint64>(static_cast<qint64>(chunk.size()), bytes - done);
        ok = ::write(fd, chunk.data(), static_cast<size_t>(n)) == n;
        done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// What deleting page 1 measured: its time, the processor time it took and the journal's largest
// size.
struct Deletion {
    double ms = -1;
    double cpuMs = -1;  // user and system
    std::int64_t largestJournal = 0;
};

double CpuMs()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Deletes page 1 of `path` as the running program does; a page saved first, untimed, makes the
// journal, as a session's earlier change would.
Deletion DeletePageOne(const char *path)
{
    CountingFileSystem counting;
    Deletion done;
    FileLayer files(counting);
    NoDialogs dialogs;
    std::int16_t handle = OpenGuarded(files, dialogs, path, ModeRandom, RecordLength, Confirm::Off);
    if (!handle)
        return done;
    const std::int32_t count = CountRecords(files, handle);
    SavePage(files, handle, 2, 2);
    const double cpu = CpuMs();
    const auto start = Clock::now();
    const bool ok = ShortenInPlace(files, dialogs, {path, count - 1, 1}, handle) == ShortenOutcome::Done;
    if (ok && !dialogs.failed) {
        done.ms = Milliseconds(Clock::now() - start);
        done.cpuMs = CpuMs() - cpu;
    }
    done.largestJournal = counting.largestJournal;
    files.CloseAll();
    return done;
}

// Page 1 of a file of `bytes` bytes of pages with data deleted, beside a durable copy of the same
// file, `rounds` times in turn (the order alternating); the medians, their ratio, the journal's
// largest size and the peak memory are printed. False where a deletion failed.
bool DeletionBesideCopy(const char *what, qint64 bytes, int rounds)
{
    std::vector<double> copies;
    std::vector<double> deletions;
    std::int64_t largestJournal = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (!WriteDataFile("BIG.DAT", bytes))
            return false;
        Deletion deletion;
        double copyMs = -1;
        auto copy = [&] {
            copyMs = DurableCopy("BIG.DAT", "BIGCOPY.DAT");
            QFile::remove(QStringLiteral("BIGCOPY.DAT"));
        };
        if (round % 2 == 1)
            copy();
        deletion = DeletePageOne("BIG.DAT");
        if (round % 2 == 0)
            copy();
        if (deletion.ms < 0 || copyMs < 0)
            return false;
        copies.push_back(copyMs);
        deletions.push_back(deletion.ms);
        largestJournal = std::max(largestJournal, deletion.largestJournal);
        std::printf(
            "  %s, round %d: delete page 1 %.1f ms (%.1f ms of processor time), durable copy %.1f "
            "ms, %.2f x\n",
            what, round, deletion.ms, deletion.cpuMs, copyMs, deletion.ms / copyMs);
        std::fflush(stdout);
    }
    QFile::remove(QStringLiteral("BIG.DAT"));
    // The peak of this whole program so far: the benchmark's own pages besides the deletions'.
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKiB = usage.ru_maxrss;
    const double deleteMs = Median(deletions);
    const double copyMs = Median(copies);
    std::printf(
        "  %s, medians of %d: delete page 1 %.1f ms beside a durable copy %.1f ms: %.2f x copy "
        "(goal: at most 2.5); largest journal %.1f MiB (goal: at most 64); the benchmark's peak resident "
        "%.1f MiB\n",
        what, rounds, deleteMs, copyMs, deleteMs / copyMs, static_cast<double>(largestJournal) / (1 << 20),
        peakKiB / 1024.0);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid() || ::chdir(QFile::encodeName(dir.path()).constData()) != 0) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const QByteArray pages = PageFile();
    std::printf("page file: %d pages, %lld bytes, in %s\n", PageCount, static_cast<long long>(pages.size()),
                qPrintable(dir.path()));
    std::printf("%5s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "round", "copy", "write", "delete 1", "del last",
                "save", "1st save", "leave", "leave cut", "cut later");

    struct Column {
        const char *what;
        std::vector<double> ms;
        int writes = 0;
        bool againstCopy;
        double goal;
    };
    Column copy{"durable copy of the file", {}, 0, false, 0};
    Column write{"durable 109-byte write", {}, 0, false, 0};
    Column deleteFirst{"delete page 1", {}, 0, true, 2.5};
    Column deleteLast{"delete the last page", {}, 0, false, 3};
    Column save{"save one page (journal kept from an earlier change)", {}, 0, false, 3};
    Column firstSave{"the first save after an open (journal made)", {}, 0, false, 0};
    Column leave{"leave the file, nothing to cut", {}, 0, false, 0};
    Column leaveCut{"leave the file, an incomplete page cut", {}, 0, false, 3};
    Column leaveCutLater{"the same after a save (journal kept)", {}, 0, false, 0};
    auto fresh = [&](const QByteArray &bytes) {
        return WriteFile("PAGES.DAT", bytes) && WriteFile("SOURCE.DAT", pages) &&
               WriteFile("PAGE.DAT", pages);
    };
    auto record = [](Column &column, Measured m) {
        column.ms.push_back(m.ms);
        column.writes = m.writes;
        return m.ms >= 0;
    };
    auto saveTwice = [](FileLayer &files, Dialogs &, std::int16_t &handle) {
        return SavePage(files, handle, 99, 1);
    };
    for (int round = 1; round <= Rounds; ++round) {
        bool ok = fresh(pages);
        // Alternate the order, so that no measurement always meets a warmer cache.
        std::vector<std::function<bool()>> steps = {
            [&] {
                return record(copy, {DurableCopy("SOURCE.DAT", "COPY.DAT"), 0});
            },
            [&] {
                return record(write, {DurableWrite("PAGE.DAT", round), 1});
            },
            [&] {
                return fresh(pages) && record(deleteFirst, Time(
                                                               [](FileLayer &f, Dialogs &d, std::int16_t &h) {
                                                                   return Rewrite(f, d, h, PageCount - 1, 1);
                                                               },
                                                               saveTwice));
            },
            [&] {
                return fresh(pages) &&
                       record(deleteLast,
                              Time([](FileLayer &f, Dialogs &d,
                                      std::int16_t &h) { return Rewrite(f, d, h, PageCount - 1, PageCount); },
                                   saveTwice));
            },
            [&] {
                return fresh(pages) &&
                       record(save, Time([&](FileLayer &f, Dialogs &,
                                             std::int16_t &h) { return SavePage(f, h, 100, round); },
                                         saveTwice));
            },
            [&] {
                return fresh(pages) && record(firstSave, Time([&](FileLayer &f, Dialogs &, std::int16_t &h) {
                                                  return SavePage(f, h, 100, round);
                                              }));
            },
            [&] { return fresh(pages) && record(leave, Time(Leave)); },
            [&] { return fresh(pages + "part") && record(leaveCut, Time(Leave)); },
            [&] { return fresh(pages + "part") && record(leaveCutLater, Time(Leave, saveTwice)); },
        };
        if (round % 2 == 0)
            std::reverse(steps.begin(), steps.end());
        for (auto &step : steps)
            ok = ok && step();
        if (!ok) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        std::printf("%5d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", round, copy.ms.back(),
                    write.ms.back(), deleteFirst.ms.back(), deleteLast.ms.back(), save.ms.back(),
                    firstSave.ms.back(), leave.ms.back(), leaveCut.ms.back(), leaveCutLater.ms.back());
    }
    const double copyMs = Median(copy.ms);
    const double writeMs = Median(write.ms);
    std::printf("\nmedians of %d rounds (ms), and each change against the durable operation of its kind:\n",
                Rounds);
    std::printf("  %-52s %8.2f\n", copy.what, copyMs);
    std::printf("  %-52s %8.2f\n", write.what, writeMs);
    for (const Column *column :
         {&deleteFirst, &deleteLast, &save, &firstSave, &leave, &leaveCut, &leaveCutLater}) {
        const double ms = Median(column->ms);
        const double base = column->againstCopy ? copyMs : writeMs;
        std::printf("  %-52s %8.2f  %5.2f x %-5s  %d calls that write or flush", column->what, ms, ms / base,
                    column->againstCopy ? "copy" : "write", column->writes);
        if (column->goal > 0)
            std::printf("  (goal: at most %.1f)", column->goal);
        std::printf("\n");
    }
    // The deletion in a file of pages with data, small and large, beside a durable copy of it.
    std::printf("\ndeleting page 1 of a file of pages with data, beside a durable copy of the same file:\n");
    if (!DeletionBesideCopy("32,767 pages", qint64{PageCount} * RecordLength, Rounds))
        return 1;
    if (argc > 1 && std::strcmp(argv[1], "--small") == 0)
        return 0;
    // Other sizes, in KiB, where asked for: `--sizes 4200,8192,65536`.
    if (argc > 2 && std::strcmp(argv[1], "--sizes") == 0) {
        for (const QByteArray &size : QByteArray(argv[2]).split(',')) {
            const qint64 bytes = size.toLongLong() * 1024 / RecordLength * RecordLength;
            const QByteArray what = size + " KiB";
            if (bytes <= 0 || !DeletionBesideCopy(what.constData(), bytes, Rounds))
                return 1;
        }
        return 0;
    }
    if (!DeletionBesideCopy("1 GB", (qint64{1} << 30) / RecordLength * RecordLength, 5)) {
        std::fprintf(stderr, "the deletion in a file of 1 GB failed\n");
        return 1;
    }
    return 0;
}
