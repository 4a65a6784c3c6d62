#include "store/journal.h"

#include "store/guarded_open.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace tallimor {

namespace {

// The journal file: a header of 88 bytes, then the new bytes.
//   0  8  "TLMJRNL1" while it holds a change; zeros once retired
//   8  8  the page file's device        16  8  its inode
//  24  8  its birth, seconds            32  4  nanoseconds     36  4  zero
//  40  8  its length before the change  48  8  its length after it
//  56  8  where the new bytes go        64  8  how many there are
//  72  8  a number that differs from one change to the next
//  80  8  the checksum of bytes 8 to 79 and of the new bytes
// Numbers are little-endian. A journal is whole only when its checksum holds.
constexpr char Magic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::int64_t HeaderBytes = 88;
constexpr std::int64_t ChecksumOffset = 80;
// Bytes go through the journal in blocks of this size, so memory does not grow with the file.
constexpr std::int64_t BlockBytes = 1 << 20;
// A change whose old bytes are at most this many is put back in full when it fails part way.
constexpr std::int64_t UndoBytes = 1 << 20;
// A journal grown beyond this by a large change is cut back when it is retired, rather than
// kept at that size for the next small one.
constexpr std::int64_t KeptJournalBytes = 16 << 20;
// Pages that move, up to this many bytes, are read once and held for both the journal and the
// page file; more are read twice, so that memory does not grow with the file.
constexpr std::int64_t HeldBytes = 8 << 20;
// How long making the journal waits for another running copy that holds a file of that name.
constexpr std::chrono::milliseconds JournalWait{2000};
const QByteArray JournalPrefix = "~~Jnl~~.";

// A 64-bit checksum over a stream of bytes, four words at a time. A torn journal (blocks of this
// change mixed with blocks of the last, or with zeros) does not pass it.
class Checksum {
public:
    void Add(const char *data, std::int64_t length)
    {
        total_ += static_cast<std::uint64_t>(length);
        while (length > 0) {
            const std::int64_t take = std::min<std::int64_t>(length, 32 - pendingBytes_);
            std::memcpy(pending_.data() + pendingBytes_, data, static_cast<std::size_t>(take));
            pendingBytes_ += take;
            data += take;
            length -= take;
            if (pendingBytes_ == 32) {
                Mix(pending_.data());
                pendingBytes_ = 0;
            }
            // Whole blocks straight from the data.
            while (pendingBytes_ == 0 && length >= 32) {
                Mix(data);
                data += 32;
                length -= 32;
            }
        }
    }

    std::uint64_t Final()
    {
        std::memset(pending_.data() + pendingBytes_, 0, static_cast<std::size_t>(32 - pendingBytes_));
        Mix(pending_.data());
        std::uint64_t h = total_ * Prime2;
        for (std::uint64_t lane : lanes_)
            h = Rotate(h ^ (lane * Prime1), 27) * Prime2 + Prime3;
        h ^= h >> 33;
        h *= Prime1;
        h ^= h >> 29;
        return h;
    }

private:
    static constexpr std::uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t Prime3 = 0x165667B19E3779F9ULL;
    static std::uint64_t Rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

    void Mix(const char *block)
    {
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t word = qFromLittleEndian<std::uint64_t>(block + 8 * i);
            lanes_[i] = Rotate(lanes_[i] + word * Prime2, 31) * Prime1;
        }
    }

    std::array<std::uint64_t, 4> lanes_ = {Prime1 + Prime2, Prime2, 0, 0 - Prime1};
    std::array<char, 32> pending_ = {};
    std::int64_t pendingBytes_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

struct Journal::Header {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::uint64_t sequence = 0;
    std::uint64_t checksum = 0;

    // Bytes 0 to 87, with the magic or with zeros in its place.
    std::array<char, HeaderBytes> Encode(bool magic) const
    {
        std::array<char, HeaderBytes> bytes = {};
        if (magic)
            std::memcpy(bytes.data(), Magic, sizeof Magic);
        char *out = bytes.data();
        qToLittleEndian<std::uint64_t>(device, out + 8);
        qToLittleEndian<std::uint64_t>(inode, out + 16);
        qToLittleEndian<std::int64_t>(birthSeconds, out + 24);
        qToLittleEndian<std::uint32_t>(birthNanoseconds, out + 32);
        qToLittleEndian<std::int64_t>(oldLength, out + 40);
        qToLittleEndian<std::int64_t>(newLength, out + 48);
        qToLittleEndian<std::int64_t>(offset, out + 56);
        qToLittleEndian<std::int64_t>(length, out + 64);
        qToLittleEndian<std::uint64_t>(sequence, out + 72);
        qToLittleEndian<std::uint64_t>(checksum, out + ChecksumOffset);
        return bytes;
    }

    // False when the bytes hold no change (retired, or not a journal at all).
    bool Decode(const char *bytes)
    {
        if (std::memcmp(bytes, Magic, sizeof Magic) != 0)
            return false;
        device = qFromLittleEndian<std::uint64_t>(bytes + 8);
        inode = qFromLittleEndian<std::uint64_t>(bytes + 16);
        birthSeconds = qFromLittleEndian<std::int64_t>(bytes + 24);
        birthNanoseconds = qFromLittleEndian<std::uint32_t>(bytes + 32);
        oldLength = qFromLittleEndian<std::int64_t>(bytes + 40);
        newLength = qFromLittleEndian<std::int64_t>(bytes + 48);
        offset = qFromLittleEndian<std::int64_t>(bytes + 56);
        length = qFromLittleEndian<std::int64_t>(bytes + 64);
        sequence = qFromLittleEndian<std::uint64_t>(bytes + 72);
        checksum = qFromLittleEndian<std::uint64_t>(bytes + ChecksumOffset);
        return oldLength >= 0 && newLength >= 0 && offset >= 0 && length >= 0 && offset <= newLength &&
               length <= newLength - offset;
    }

    // The checksum starts with the fields, so that the same bytes meant for another place or
    // another file do not pass.
    Checksum Start() const
    {
        Checksum sum;
        const std::array<char, HeaderBytes> bytes = Encode(false);
        sum.Add(bytes.data() + 8, ChecksumOffset - 8);
        return sum;
    }

    // Whether the journal was written for the file of `page` as it is now: the same device,
    // inode and birth (where both are known), and a length this change can have left it at. A
    // file made later under a reused inode number, or changed since by another program, is not.
    bool Belongs(const FileStatus &page) const
    {
        const bool bornKnown = (birthSeconds != 0 || birthNanoseconds != 0) &&
                               (page.birthSeconds != 0 || page.birthNanoseconds != 0);
        if (device != page.device || inode != page.inode)
            return false;
        if (bornKnown && (birthSeconds != page.birthSeconds || birthNanoseconds != page.birthNanoseconds))
            return false;
        return page.size >= std::min(oldLength, newLength) && page.size <= std::max(oldLength, newLength);
    }
};

QByteArray JournalPath(const FileStatus &page)
{
    return JournalPrefix + QByteArray::number(static_cast<qulonglong>(page.device), 16) + '-' +
           QByteArray::number(static_cast<qulonglong>(page.inode), 16);
}

bool IsJournalName(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    return last.startsWith(QString::fromLatin1(JournalPrefix), Qt::CaseInsensitive);
}

namespace {

// Reads exactly `length` bytes; false at the end of the file.
bool ReadFully(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset, int *error)
{
    while (length > 0) {
        const std::int64_t n = fs.ReadAt(fd, data, length, offset);
        if (n == -EINTR)
            continue;
        if (n < 0) {
            *error = static_cast<int>(-n);
            return false;
        }
        if (n == 0) {
            *error = 0;
            return false;
        }
        data += n;
        length -= n;
        offset += n;
    }
    return true;
}

// Writes all of it, or gives the host's reason.
int WriteFully(FileSystem &fs, int fd, const char *data, std::int64_t length, std::int64_t offset)
{
    while (length > 0) {
        const std::int64_t n = fs.WriteAt(fd, data, length, offset);
        if (n == -EINTR)
            continue;
        if (n < 0)
            return static_cast<int>(-n);
        if (n == 0)  // nothing taken and no reason given: the disk has no room
            return ENOSPC;
        data += n;
        length -= n;
        offset += n;
    }
    return 0;
}

// Writes `length` bytes at `to` in the page file: `data`, or when that is null the bytes of the
// file `fromFd` at `from`, a block at a time, each block read whole before any of it is written
// (so the page file can be its own source, its pages moving towards its start). Then cuts the
// page file to `cutTo` unless that is -1, and flushes it. Gives the host's error, 0 when done.
int WriteInPlace(FileSystem &fs, int pageFd, const char *data, int fromFd, std::int64_t from,
                 std::int64_t length, std::int64_t to, std::int64_t cutTo)
{
    std::vector<char> block;
    int error = 0;
    for (std::int64_t done = 0; done < length && error == 0;) {
        const std::int64_t n = std::min<std::int64_t>(length - done, BlockBytes);
        const char *bytes = data ? data + done : nullptr;
        if (!bytes) {
            block.resize(static_cast<std::size_t>(n));
            if (!ReadFully(fs, fromFd, block.data(), n, from + done, &error))
                return error ? error : EIO;
            bytes = block.data();
        }
        error = WriteFully(fs, pageFd, bytes, n, to + done);
        done += n;
    }
    if (error == 0 && cutTo >= 0)
        error = -fs.Truncate(pageFd, cutTo);
    if (error == 0)
        error = -fs.SyncData(pageFd);
    return error;
}

// Whether the change held in the journal (open as fd) is all there: its checksum holds.
bool IsWhole(FileSystem &fs, int fd, Checksum sum, const std::int64_t length, std::uint64_t checksum,
             int *error)
{
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, BlockBytes)));
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min<std::int64_t>(length - done, BlockBytes);
        if (!ReadFully(fs, fd, block.data(), n, HeaderBytes + done, error))
            return false;
        sum.Add(block.data(), n);
        done += n;
    }
    *error = 0;
    return sum.Final() == checksum;
}

// Reads a journal's header and tells whether its change is whole. `error` is set when the
// journal could not be read.
}  // namespace

Journal::Journal(FileSystem &fs, const FileStatus &page, QString pageName, QString folder)
    : fs_(fs),
      page_(page),
      path_(JournalPath(page)),
      pageName_(std::move(pageName)),
      folder_(std::move(folder))
{
}

Journal::~Journal()
{
    if (fd_ >= 0)
        static_cast<void>(fs_.Close(fd_));  // on the way out: what it held is on disk
}

QString Journal::DisplayName() const
{
    const QString name = QFile::decodeName(path_);
    if (folder_.isEmpty())
        return name;
    return folder_.endsWith(u'/') ? folder_ + name : folder_ + u'/' + name;
}

void Journal::Fail(int hostError, const QString &what) const
{
    const FileError cause(FileErrorNumber(hostError), DisplayName(), hostError);
    throw FileError(cause.Number(), pageName_, hostError,
                    QStringLiteral("its journal %1 could not be %2: %3")
                        .arg(DisplayName(), what, FileErrorReason(cause)));
}

// Reads a journal's header and tells whether its change is whole. `error` is set when the
// journal could not be read.
JournalState Journal::StateOf(FileSystem &fs, int fd, const FileStatus &page, Header *header, int *error)
{
    char bytes[HeaderBytes];
    if (!ReadFully(fs, fd, bytes, HeaderBytes, 0, error))
        return *error ? JournalState::None : JournalState::Retired;
    if (!header->Decode(bytes))
        return JournalState::Retired;
    if (!IsWhole(fs, fd, header->Start(), header->length, header->checksum, error))
        return *error ? JournalState::None : JournalState::Retired;
    return header->Belongs(page) ? JournalState::Whole : JournalState::Foreign;
}

namespace {

// Whether an entry found at the journal's name is one this program made: a plain file of this
// user's, with no other name. Anything else is never read as a journal.
bool IsOwnJournal(const FileStatus &status)
{
    return status.kind == FileKind::Regular && status.owner == ::geteuid() && status.links == 1;
}

}  // namespace

JournalState Journal::Inspect(FileSystem &fs, int fd, const FileStatus &page, int *error)
{
    Header header;
    return StateOf(fs, fd, page, &header, error);
}

JournalState InspectJournal(FileSystem &fs, const QByteArray &path, const FileStatus &page)
{
    OpenOptions options;
    options.access = OpenAccess::Read;
    options.noFollow = true;
    const int fd = fs.Open(path, options, 0);
    if (fd < 0)
        return JournalState::None;
    FileStatus status;
    JournalState state = JournalState::None;
    if (fs.StatOpen(fd, &status) == 0 && IsOwnJournal(status)) {
        int error = 0;
        state = Journal::Inspect(fs, fd, page, &error);
    }
    static_cast<void>(fs.Close(fd));  // only read
    return state;
}

void Journal::Recover(int pageFd)
{
    OpenOptions options;
    options.noFollow = true;
    const int fd = fs_.Open(path_, options, 0);
    if (fd == -ENOENT || fd == -ELOOP)
        return;  // none; a link there is never followed, and is cleared when a journal is made
    if (fd < 0)
        Fail(-fd, QStringLiteral("read"));
    FileStatus status;
    int r = fs_.StatOpen(fd, &status);
    if (r == 0 && !IsOwnJournal(status)) {
        static_cast<void>(fs_.Close(fd));  // only looked at
        return;
    }
    if (r == 0)
        r = fs_.Lock(fd);
    if (r < 0) {
        static_cast<void>(fs_.Close(fd));  // only looked at
        if (r == -EWOULDBLOCK)
            return;  // another running copy's, whatever it is
        Fail(-r, QStringLiteral("read"));
    }
    fd_ = fd;
    status_ = status;

    Header header;
    int error = 0;
    FileStatus page;
    if ((r = fs_.StatOpen(pageFd, &page)) < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    status_.size = status.size;
    const JournalState state = StateOf(fs_, fd_, page, &header, &error);
    if (error)
        Fail(error, QStringLiteral("read"));
    if (state == JournalState::Retired)
        return;
    if (state == JournalState::Foreign) {
        // Its own file is gone: this one has its device and inode now. The journal can never be
        // played; it is retired and serves this file from here on.
        Retire(false);
        return;
    }
    pending_ = true;
    Play(pageFd, header);
}

void Journal::Play(int pageFd, const Header &header)
{
    if (int r = fs_.LockRange(pageFd, RangeLock::Exclusive); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    const int error =
        WriteInPlace(fs_, pageFd, nullptr, fd_, HeaderBytes, header.length, header.offset, header.newLength);
    static_cast<void>(fs_.LockRange(pageFd, RangeLock::Unlock));  // a closing file lets go of it anyway
    if (error) {
        const FileError cause(FileErrorNumber(error), pageName_, error);
        throw ChangeUnfinished(
            cause.Number(), pageName_, error,
            QStringLiteral("its last change, kept in its journal %1, could not be finished: %2")
                .arg(DisplayName(), FileErrorReason(cause)));
    }
    pending_ = false;
    Retire(true);
}

void Journal::Create()
{
    FileStatus made;
    try {
        fd_ = CreateFreshFile(fs_, path_, 0600, JournalWait, &made);
    } catch (const FileError &error) {
        Fail(error.HostError() ? error.HostError() : EEXIST, QStringLiteral("made"));
    }
    status_ = made;
    created_ = true;
}

void Journal::WriteJournal(int pageFd, const Header &header, const PageChange &change)
{
    Checksum sum = header.Start();
    Header whole = header;
    int error = 0;
    if (change.data && change.length >= 0 && change.length <= BlockBytes) {
        // One write for the usual change of a page.
        const auto length = static_cast<std::size_t>(change.length);
        std::vector<char> bytes(HeaderBytes + length);
        std::copy(change.data, change.data + length, bytes.begin() + HeaderBytes);
        sum.Add(change.data, change.length);
        whole.checksum = sum.Final();
        const std::array<char, HeaderBytes> head = whole.Encode(true);
        std::memcpy(bytes.data(), head.data(), HeaderBytes);
        error = WriteFully(fs_, fd_, bytes.data(), static_cast<std::int64_t>(bytes.size()), 0);
    } else {
        std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(change.length, BlockBytes)));
        for (std::int64_t done = 0; done < change.length && error == 0;) {
            const std::int64_t n = std::min<std::int64_t>(change.length - done, BlockBytes);
            const char *bytes = change.data + done;
            if (!change.data) {
                if (!ReadFully(fs_, pageFd, block.data(), n, change.from + done, &error)) {
                    const int number = error ? FileErrorNumber(error) : FileErrors::PastEndOfFile;
                    throw FileError(number, pageName_, error);
                }
                bytes = block.data();
            }
            sum.Add(bytes, n);
            error = WriteFully(fs_, fd_, bytes, n, HeaderBytes + done);
            done += n;
        }
        whole.checksum = sum.Final();
        if (error == 0) {
            const std::array<char, HeaderBytes> head = whole.Encode(true);
            error = WriteFully(fs_, fd_, head.data(), HeaderBytes, 0);
        }
    }
    status_.size = std::max(status_.size, HeaderBytes + change.length);
    // The journal, and a new journal's name in its folder, are on disk before the page file is
    // touched, so that a torn page file always has its journal. A change that only cuts the file
    // cannot tear it (the file is cut or it is not, and either way its whole pages are one of
    // the two), so it does not wait for them: should its journal outlive a power cut, playing
    // it cuts the file again.
    const bool tearable = change.length > 0;
    if (error == 0 && tearable)
        error = -fs_.SyncData(fd_);
    if (error == 0 && created_ && tearable) {
        error = -fs_.SyncDirectory(DirectoryOf(path_));
        created_ = error != 0;
    }
    if (error) {
        // The page file is untouched: what went into the journal must never be played.
        Retire(false);
        Fail(error, QStringLiteral("written"));
    }
}

void Journal::Commit(int pageFd, const PageChange &asked)
{
    PageChange change = asked;
    if (pending_)
        throw ChangeUnfinished(FileErrors::PathFileAccess, pageName_, 0,
                               QStringLiteral("its last change is kept in its journal %1 and is finished "
                                              "when the file is opened again")
                                   .arg(DisplayName()));
    FileStatus page;
    if (int r = fs_.StatOpen(pageFd, &page); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    Header header;
    header.device = page_.device;
    header.inode = page_.inode;
    header.birthSeconds = page_.birthSeconds;
    header.birthNanoseconds = page_.birthNanoseconds;
    header.oldLength = page.size;
    header.newLength = change.newLength >= 0 ? change.newLength
                                             : std::max(page.size, change.offset + change.length);
    header.offset = change.offset;
    header.length = change.length;
    header.sequence = ++sequence_ ^
                      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    if (header.length == 0 && header.newLength == header.oldLength)
        return;  // nothing changes

    if (int r = fs_.LockRange(pageFd, RangeLock::Exclusive); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    struct Unlock {
        FileSystem &fs;
        int fd;
        ~Unlock() { static_cast<void>(fs.LockRange(fd, RangeLock::Unlock)); }
    } unlock{fs_, pageFd};

    // Bytes of the page file as they are before the change; a short read is error 62.
    auto readPageFile = [&](std::vector<char> &bytes, std::int64_t offset, std::int64_t length) {
        bytes.resize(static_cast<std::size_t>(length));
        int error = 0;
        if (!ReadFully(fs_, pageFd, bytes.data(), length, offset, &error))
            throw FileError(error ? FileErrorNumber(error) : FileErrors::PastEndOfFile, pageName_, error);
    };
    std::vector<char> held;
    if (!change.data && change.length <= HeldBytes) {
        readPageFile(held, change.from, change.length);
        change.data = held.data();
    }

    // What the change overwrites or cuts off, kept where it is small, to be put back if the
    // change fails part way. Read before anything is written.
    const std::int64_t undoStart =
        header.newLength < header.oldLength ? std::min(header.offset, header.newLength) : header.offset;
    const std::int64_t undoEnd = header.newLength < header.oldLength
                                     ? header.oldLength
                                     : std::min(header.offset + header.length, header.oldLength);
    std::vector<char> undo;
    const bool undoable = std::max<std::int64_t>(undoEnd - undoStart, 0) <= UndoBytes;
    if (undoable && undoEnd > undoStart)
        readPageFile(undo, undoStart, undoEnd - undoStart);

    if (fd_ < 0)
        Create();
    WriteJournal(pageFd, header, change);
    pending_ = true;

    // Cut only where the writes leave the file longer than it is to be.
    const bool cut = header.newLength != std::max(header.oldLength, header.offset + header.length);
    const int error = WriteInPlace(fs_, pageFd, change.data, pageFd, change.from, change.length,
                                   change.offset, cut ? header.newLength : -1);
    if (error == 0) {
        pending_ = false;
        Retire(false);
        return;
    }

    const FileError cause(FileErrorNumber(error), pageName_, error);
    if (undoable) {
        const int undone = WriteInPlace(fs_, pageFd, undo.data(), -1, 0,
                                        static_cast<std::int64_t>(undo.size()), undoStart, header.oldLength);
        if (undone == 0) {
            pending_ = false;
            Retire(true);
            throw cause;
        }
    }
    throw ChangeUnfinished(
        cause.Number(), pageName_, error,
        QStringLiteral("it was changed only in part (%1); the change is kept in its journal "
                       "%2 and is finished when the file is opened again")
            .arg(FileErrorReason(cause), DisplayName()));
}

void Journal::Retire(bool durably)
{
    if (fd_ < 0)
        return;
    // Only the magic goes, so the journal's blocks stay allocated for the next change, unless a
    // large change made it large.
    int r = 0;
    if (status_.size > KeptJournalBytes) {
        r = fs_.Truncate(fd_, 0);
        if (r == 0)
            status_.size = 0;
    } else {
        const char zeros[sizeof Magic] = {};
        r = -WriteFully(fs_, fd_, zeros, sizeof zeros, 0);
    }
    // A retirement lost is harmless while the page file stays as this change left it: playing
    // the journal again gives the same file. Only where the change was taken back must it last.
    if (r == 0 && durably)
        static_cast<void>(fs_.SyncData(fd_));
}

void Journal::Close()
{
    if (fd_ < 0)
        return;
    if (!pending_) {
        // Removed by its name only while the name still leads to it. Neither the retirement nor
        // the removal is flushed: the journal's last change is in the page file already, so a
        // journal that a power cut brings back replays it to the same bytes, and the file
        // systems the program runs on flush removals in order, before any later change that
        // another program flushes to the page file.
        FileStatus named;
        if (fs_.Lstat(path_, &named) == 0 && SameFile(named, status_))
            static_cast<void>(fs_.Remove(path_));  // a retired journal left behind is harmless
    }
    static_cast<void>(fs_.Close(fd_));  // what it held is on disk, or is kept there for the next open
    fd_ = -1;
}

}  // namespace tallimor
