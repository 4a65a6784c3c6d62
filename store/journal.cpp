#include "store/journal.h"

#include "store/guarded_open.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <xxhash.h>

namespace tallimor {

namespace {

// A slot of the journal file: a header of 128 bytes, a digest pair for every piece, the new
// bytes.
//   0  8  "TLMJRNL2" while it holds a change; zeros once retired
//   8  8  XXH3-64 of bytes 16 to the end of the new bytes
//  16  8  a number that grows from one slot written to the next
//  24  8  the page file's length before the change   32  8  after it
//  40  8  where the new bytes go                     48  8  how many there are
//  56  8  the rest of a move: where to               64  8  from where
//  72  8  how many bytes                             80  8  the file's length after the rest
//  88  8  the page file's device (a hint)            96  8  its inode (a hint)
// 104  8  its birth, seconds (a hint)               112  4  nanoseconds
// 116  4  how many pieces                           120  8  old bytes held (0, or the blocks')
// Each piece: 8 bytes, XXH3-64 of what it held before; 8 bytes, of what it holds after. After
// the new bytes, for a small change, what the blocks around them held before: a block a write
// stopped part way through (bytes of both) is then known for this change's too.
// Numbers are little-endian. Slot 0 starts the file; slot 1 starts at SlotBytes.
constexpr char Magic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '2'};
constexpr std::int64_t HeaderBytes = 128;
constexpr std::int64_t PieceBytes = 512;
constexpr std::int64_t DigestBytes = 16;
constexpr std::int64_t SlotBytes = HeaderBytes + (StepBytes / PieceBytes + 4) * DigestBytes + StepBytes;
// Bytes a cut holds on to, to put back should the change fail; a larger cut is finished from
// its journal instead.
constexpr std::int64_t HeldCutBytes = StepBytes;
// A change whose blocks hold at most this many bytes keeps what they held in its journal.
constexpr std::int64_t JournalledOldBytes = 64 << 10;
// A long change is first told of after this, then this often.
constexpr std::chrono::milliseconds ProgressAfter{1000};
constexpr std::chrono::milliseconds ProgressEvery{100};
const QByteArray JournalPrefix = ".~~Jnl~~.";
const QByteArray KeptPrefix = "~~Jnl~~.";

std::int64_t Floor(std::int64_t at)
{
    return at / PieceBytes * PieceBytes;
}

std::int64_t Ceil(std::int64_t at)
{
    return (at + PieceBytes - 1) / PieceBytes * PieceBytes;
}

struct Piece {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

}  // namespace

// One change as a slot holds it.
struct Journal::Step {
    std::uint64_t sequence = 0;
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t restTo = 0;
    std::int64_t restFrom = 0;
    std::int64_t restLength = 0;
    std::int64_t finalLength = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;
    std::vector<std::uint64_t> digests;  // old, new, for each piece
    std::int64_t oldHeld = 0;            // as a slot read says
    const char *data = nullptr;          // the new bytes
    std::vector<char> old;               // what the blocks around the new bytes held, when kept

    // The pieces the change touches: the 512-byte blocks around the new bytes (or, for a cut
    // alone, the block the cut begins in) up to where the cut begins, then the cut-off bytes.
    std::vector<Piece> Pieces() const
    {
        std::vector<Piece> pieces;
        const Piece low = LowRegion();
        for (std::int64_t at = low.start; at < low.end;) {
            const std::int64_t end = std::min(Floor(at) + PieceBytes, low.end);
            pieces.push_back({at, end});
            at = end;
        }
        if (newLength < oldLength) {
            for (std::int64_t at = newLength; at < oldLength;) {
                const std::int64_t end = std::min(Floor(at) + PieceBytes, oldLength);
                pieces.push_back({at, end});
                at = end;
            }
        }
        return pieces;
    }

    bool HasRest() const { return restLength > 0; }

    // The blocks around the new bytes (or the one a cut begins in), up to where the cut begins.
    Piece LowRegion() const
    {
        const bool cutting = newLength < oldLength;
        if (length > 0)
            return {Floor(offset),
                    std::min(Ceil(offset + length), cutting ? newLength : std::max(oldLength, newLength))};
        if (cutting)
            return {Floor(newLength), newLength};
        return {};
    }

    // What the blocks around the new bytes hold after the change, from what they held before.
    std::vector<char> After(const std::vector<char> &before, const Piece &low) const
    {
        std::vector<char> after = before;
        if (length > 0)
            std::memcpy(after.data() + (offset - low.start), data, static_cast<std::size_t>(length));
        if (newLength >= oldLength && newLength < low.end)
            std::fill(after.begin() + (newLength - low.start), after.end(), '\0');
        return after;
    }

    std::array<char, HeaderBytes> Encode(std::uint64_t checksum) const
    {
        std::array<char, HeaderBytes> bytes = {};
        std::memcpy(bytes.data(), Magic, sizeof Magic);
        char *out = bytes.data();
        qToLittleEndian<std::uint64_t>(checksum, out + 8);
        qToLittleEndian<std::uint64_t>(sequence, out + 16);
        qToLittleEndian<std::int64_t>(oldLength, out + 24);
        qToLittleEndian<std::int64_t>(newLength, out + 32);
        qToLittleEndian<std::int64_t>(offset, out + 40);
        qToLittleEndian<std::int64_t>(length, out + 48);
        qToLittleEndian<std::int64_t>(restTo, out + 56);
        qToLittleEndian<std::int64_t>(restFrom, out + 64);
        qToLittleEndian<std::int64_t>(restLength, out + 72);
        qToLittleEndian<std::int64_t>(finalLength, out + 80);
        qToLittleEndian<std::uint64_t>(device, out + 88);
        qToLittleEndian<std::uint64_t>(inode, out + 96);
        qToLittleEndian<std::int64_t>(birthSeconds, out + 104);
        qToLittleEndian<std::uint32_t>(birthNanoseconds, out + 112);
        qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(digests.size() / 2), out + 116);
        qToLittleEndian<std::int64_t>(static_cast<std::int64_t>(old.size()), out + 120);
        return bytes;
    }

    // False when the bytes hold no change (retired, or not a journal of this kind at all), or
    // fields no change has. `pieceCount` is what the header says.
    bool Decode(const char *bytes, std::uint64_t *checksum, std::uint32_t *pieceCount)
    {
        if (std::memcmp(bytes, Magic, sizeof Magic) != 0)
            return false;
        *checksum = qFromLittleEndian<std::uint64_t>(bytes + 8);
        sequence = qFromLittleEndian<std::uint64_t>(bytes + 16);
        oldLength = qFromLittleEndian<std::int64_t>(bytes + 24);
        newLength = qFromLittleEndian<std::int64_t>(bytes + 32);
        offset = qFromLittleEndian<std::int64_t>(bytes + 40);
        length = qFromLittleEndian<std::int64_t>(bytes + 48);
        restTo = qFromLittleEndian<std::int64_t>(bytes + 56);
        restFrom = qFromLittleEndian<std::int64_t>(bytes + 64);
        restLength = qFromLittleEndian<std::int64_t>(bytes + 72);
        finalLength = qFromLittleEndian<std::int64_t>(bytes + 80);
        device = qFromLittleEndian<std::uint64_t>(bytes + 88);
        inode = qFromLittleEndian<std::uint64_t>(bytes + 96);
        birthSeconds = qFromLittleEndian<std::int64_t>(bytes + 104);
        birthNanoseconds = qFromLittleEndian<std::uint32_t>(bytes + 112);
        *pieceCount = qFromLittleEndian<std::uint32_t>(bytes + 116);
        oldHeld = qFromLittleEndian<std::int64_t>(bytes + 120);
        constexpr std::int64_t Huge = std::int64_t{1} << 60;
        const bool sane = oldLength >= 0 && oldLength < Huge && newLength >= 0 && newLength < Huge &&
                          offset >= 0 && offset < Huge && length >= 0 && length <= StepBytes &&
                          (length == 0 || offset + length <= newLength) &&
                          newLength <= std::max(oldLength, offset + length);
        const bool restSane = restLength == 0 ||
                              (restLength > 0 && restLength < Huge && restTo >= 0 && restFrom > restTo &&
                               restFrom + restLength <= newLength && finalLength >= 0 &&
                               finalLength <= newLength && newLength == oldLength);
        return sane && restSane;
    }

    // The length the file has once the whole change, the rest too, is made.
    std::int64_t EndLength() const { return HasRest() ? finalLength : newLength; }
};

namespace {

// Reads exactly `length` bytes; false at the end of the file (error 0) or on a failure.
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

// Reads [offset, offset + length) as a file of `fileLength` bytes holds it: zeros past its end.
int ReadPadded(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset,
               std::int64_t fileLength)
{
    if (length <= 0)
        return 0;
    const std::int64_t there = std::clamp<std::int64_t>(fileLength - offset, 0, length);
    std::memset(data + there, 0, static_cast<std::size_t>(length - there));
    int error = 0;
    if (there > 0 && !ReadFully(fs, fd, data, there, offset, &error))
        return error ? error : EIO;  // shorter than it says: read as a failure
    return 0;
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

// Holds the page file's change lock while it lives: a reader that must not see half a change
// waits for it.
class ChangeLock {
public:
    ChangeLock(FileSystem &fs, int fd, const QString &pageName) : fs_(fs), fd_(fd)
    {
        if (int r = fs.LockRange(fd, RangeLock::Exclusive); r < 0)
            throw FileError(FileErrorNumber(-r), pageName, -r);
    }
    ~ChangeLock() { static_cast<void>(fs_.LockRange(fd_, RangeLock::Unlock)); }  // a closing file lets go too
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

private:
    FileSystem &fs_;
    int fd_;
};

std::uint64_t Digest(const char *data, std::int64_t length)
{
    return XXH3_64bits(data, static_cast<std::size_t>(length));
}

// Bytes put into the page file in place: `bytes` over [at, at + length), leaving out the
// pieces that already hold them (`before`, where known), so that moving zeros over zeros keeps
// a sparse file sparse; then its length set (unless -1) and the file flushed.
struct InPlace {
    const char *bytes = nullptr;
    const char *before = nullptr;  // what the file holds there now, or null
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t setLength = -1;
};

int WriteInPlace(FileSystem &fs, int pageFd, const InPlace &write)
{
    int error = 0;
    for (std::int64_t done = 0; done < write.length && error == 0;) {
        const std::int64_t n = std::min(Floor(write.at + done) + PieceBytes, write.at + write.length) -
                               (write.at + done);
        // Runs of pieces that differ go out in one write.
        std::int64_t run = 0;
        while (done + run < write.length) {
            const std::int64_t m =
                std::min(Floor(write.at + done + run) + PieceBytes, write.at + write.length) -
                (write.at + done + run);
            const bool same = write.before && std::memcmp(write.bytes + done + run, write.before + done + run,
                                                          static_cast<std::size_t>(m)) == 0;
            if (same)
                break;
            run += m;
        }
        if (run > 0) {
            error = WriteFully(fs, pageFd, write.bytes + done, run, write.at + done);
            done += run;
        } else {
            done += n;
        }
    }
    if (error == 0 && write.setLength >= 0)
        error = -fs.Truncate(pageFd, write.setLength);
    if (error == 0)
        error = -fs.SyncData(pageFd);
    return error;
}

QByteArray BaseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray InFolder(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty() || folder == ".")
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Whether a file found at a journal's name may be read as one: nobody who cannot write the page
// file could have written it.
bool Trusted(const FileStatus &journal, const FileStatus &page, std::uint32_t user)
{
    const bool owner = journal.owner == page.owner || journal.owner == user || journal.owner == 0;
    const bool writeBits = (journal.permissions & 0222 & ~(page.permissions & 0222)) == 0;
    return journal.kind == FileKind::Regular && journal.links == 1 && owner && writeBits &&
           (journal.permissions & 07000) == 0;
}

// A slot read from a journal file: its change and its new bytes, when whole.
struct SlotRead {
    bool whole = false;
    int index = 0;  // which slot
    Journal::Step step;
    std::vector<char> data;
};

// Reads slot `slot` of the journal open as fd (of `journalSize` bytes). `error` is set when the
// journal could not be read.
SlotRead ReadSlot(FileSystem &fs, int fd, int slot, std::int64_t journalSize, int *error)
{
    SlotRead read;
    read.index = slot;
    *error = 0;
    const std::int64_t start = slot * SlotBytes;
    if (journalSize < start + HeaderBytes)
        return read;
    char header[HeaderBytes];
    if (!ReadFully(fs, fd, header, HeaderBytes, start, error))
        return read;
    std::uint64_t checksum = 0;
    std::uint32_t pieceCount = 0;
    if (!read.step.Decode(header, &checksum, &pieceCount))
        return read;
    const std::int64_t tableBytes = std::int64_t{pieceCount} * DigestBytes;
    const std::int64_t oldBytes = read.step.oldHeld;
    if (oldBytes < 0 || oldBytes > JournalledOldBytes ||
        start + HeaderBytes + tableBytes + read.step.length + oldBytes > journalSize)
        return read;  // cut short, or not a journal
    if (read.step.Pieces().size() != pieceCount)
        return read;
    const Piece low = read.step.LowRegion();
    if (oldBytes != 0 && oldBytes != low.end - low.start)
        return read;
    std::vector<char> table(static_cast<std::size_t>(tableBytes));
    read.data.resize(static_cast<std::size_t>(read.step.length));
    read.step.old.resize(static_cast<std::size_t>(oldBytes));
    if (!ReadFully(fs, fd, table.data(), tableBytes, start + HeaderBytes, error) ||
        !ReadFully(fs, fd, read.data.data(), read.step.length, start + HeaderBytes + tableBytes, error) ||
        !ReadFully(fs, fd, read.step.old.data(), oldBytes,
                   start + HeaderBytes + tableBytes + read.step.length, error))
        return read;
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, header + 16, HeaderBytes - 16);
    XXH3_64bits_update(state, table.data(), table.size());
    XXH3_64bits_update(state, read.data.data(), read.data.size());
    XXH3_64bits_update(state, read.step.old.data(), read.step.old.size());
    const std::uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (sum != checksum)
        return read;
    read.step.digests.resize(std::size_t{pieceCount} * 2);
    for (std::size_t i = 0; i < read.step.digests.size(); ++i)
        read.step.digests[i] = qFromLittleEndian<std::uint64_t>(table.data() + 8 * i);
    read.step.data = read.data.data();
    read.whole = true;
    return read;
}

// The newer of the journal's whole slots, if any.
std::optional<SlotRead> NewestSlot(FileSystem &fs, int fd, int *error)
{
    FileStatus status;
    if (int r = fs.StatOpen(fd, &status); r < 0) {
        *error = -r;
        return std::nullopt;
    }
    std::optional<SlotRead> newest;
    for (int slot = 0; slot < 2; ++slot) {
        SlotRead read = ReadSlot(fs, fd, slot, status.size, error);
        if (*error)
            return std::nullopt;
        if (read.whole && (!newest || read.step.sequence > newest->step.sequence)) {
            newest = std::move(read);
            newest->step.data = newest->data.data();
        }
    }
    return newest;
}

// How a slot's change stands against the page file as it is.
enum class Fit {
    Made,        // every piece holds its new bytes, at the new length: only the rest may be left
    ToPlay,      // every piece holds its old or its new bytes, at one of the two lengths
    DoesNotFit,  // the file holds other bytes: it is not the file this change was made for
};

Fit FitOf(FileSystem &fs, int pageFd, const Journal::Step &step, int *error)
{
    *error = 0;
    FileStatus page;
    if (int r = fs.StatOpen(pageFd, &page); r < 0) {
        *error = -r;
        return Fit::DoesNotFit;
    }
    // One of its two lengths; a change that lengthens the file may also have been stopped part
    // way through its write, the file lengthened as far as the write came.
    const bool between = step.newLength > step.oldLength && page.size > step.oldLength &&
                         page.size < step.newLength;
    if (page.size != step.oldLength && page.size != step.newLength && !between)
        return Fit::DoesNotFit;
    bool allNew = page.size == step.newLength;
    const std::vector<Piece> pieces = step.Pieces();
    const Piece low = step.LowRegion();
    std::vector<char> after;  // of the blocks around the new bytes, where the journal kept them
    if (!step.old.empty())
        after = step.After(step.old, low);
    std::vector<char> bytes;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::int64_t n = pieces[i].end - pieces[i].start;
        bytes.resize(static_cast<std::size_t>(n));
        if ((*error = ReadPadded(fs, pageFd, bytes.data(), n, pieces[i].start, page.size)))
            return Fit::DoesNotFit;
        const std::uint64_t held = Digest(bytes.data(), n);
        if (held == step.digests[2 * i + 1])
            continue;
        allNew = false;
        if (held == step.digests[2 * i])
            continue;
        // A write that stopped part way through the block leaves bytes of both: each byte is
        // then its old one or its new one.
        if (after.empty() || pieces[i].start >= low.end)
            return Fit::DoesNotFit;
        const std::int64_t at = pieces[i].start - low.start;
        for (std::int64_t j = 0; j < n; ++j) {
            if (bytes[j] != step.old[at + j] && bytes[j] != after[at + j])
                return Fit::DoesNotFit;
        }
    }
    return allNew ? Fit::Made : Fit::ToPlay;
}

// The journals there may be of a page file, in the order they are looked at: beside it; in the
// program's folder, the one its numbers name, then any other named after it.
std::vector<QByteArray> Candidates(FileSystem &fs, const JournalPlaces &places)
{
    std::vector<QByteArray> paths{places.beside};
    if (!places.fallback.isEmpty()) {
        paths.push_back(places.fallback);
        std::vector<QByteArray> names;
        if (fs.ListDirectory(places.fallbackFolder, &names) == 0) {
            std::sort(names.begin(), names.end());
            for (const QByteArray &name : names) {
                const QByteArray path = InFolder(places.fallbackFolder, name);
                if (name.startsWith(places.fallbackPrefix) && path != places.fallback &&
                    path != places.beside)
                    paths.push_back(path);
            }
        }
    }
    return paths;
}

// Opens a trusted journal at path, not through a link; -ENOENT where there is none, -EPERM
// where what is there must not be trusted.
int OpenJournal(FileSystem &fs, const QByteArray &path, OpenAccess access, const FileStatus &page,
                FileStatus *status)
{
    FileStatus entry;
    if (int r = fs.Lstat(path, &entry); r < 0)
        return r;
    if (entry.kind != FileKind::Regular)
        return -EPERM;  // a link, a folder, a pipe at the journal's name
    OpenOptions options;
    options.access = access;
    options.noFollow = true;
    const int fd = fs.Open(path, options, 0);
    if (fd == -ELOOP)
        return -EPERM;  // a link at the journal's name
    if (fd < 0)
        return fd;
    int r = fs.StatOpen(fd, status);
    if (r == 0 && !Trusted(*status, page, fs.EffectiveUser()))
        r = -EPERM;
    if (r < 0) {
        static_cast<void>(fs.Close(fd));  // only looked at
        return r;
    }
    return fd;
}

// Makes a new journal file at exactly `path`, never through a link and never over anything
// there, opened for reading and writing and locked; its descriptor, or the host's error.
int MakeFresh(FileSystem &fs, const QByteArray &path, FileStatus *made, bool *created)
{
    OpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    const int fd = fs.Open(path, options, 0600);
    *created = fd >= 0;
    if (fd < 0)
        return fd;
    int r = fs.StatOpen(fd, made);
    if (r == 0)
        r = fs.Lock(fd);
    if (r < 0) {
        // Made just now and empty: taken away again, while the name still leads to it.
        FileStatus named;
        if (made->inode != 0 && fs.Lstat(path, &named) == 0 && SameFile(named, *made))
            static_cast<void>(fs.Remove(path));  // a leftover is told of by the next try
        static_cast<void>(fs.Close(fd));
        return r;
    }
    return fd;
}

QString DisplayFolderOf(const QByteArray &path, const QString &folderName)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QString programs = folderName.isEmpty() ? QStringLiteral("the program's folder") : folderName;
    if (slash < 0)
        return programs;
    const QString folder = QFile::decodeName(slash == 0 ? QByteArray("/") : path.left(slash));
    // A folder named from the program's folder is told from there.
    if (!path.startsWith('/') && !folderName.isEmpty())
        return folderName.endsWith(u'/') ? folderName + folder : folderName + u'/' + folder;
    return folder;
}

}  // namespace

JournalPlaces PlacesOf(FileSystem &fs, const QByteArray &pagePath, const FileStatus &page,
                       const QByteArray &programFolder)
{
    QByteArray itself = FollowLinks(fs, pagePath);
    if (itself.isEmpty())
        itself = pagePath;  // where the links lead cannot be told: the name as given
    QByteArray base = BaseName(itself);
    // A journal's name must fit where a page file's name did.
    if (base.size() + JournalPrefix.size() > 255)
        base = QByteArray::number(static_cast<qulonglong>(Digest(base.constData(), base.size())), 16);
    JournalPlaces places;
    const QByteArray folder = itself.contains('/') ? DirectoryOf(itself) : QByteArray();
    places.beside = InFolder(folder, JournalPrefix + base);
    if (!programFolder.isNull()) {
        QByteArray name = JournalPrefix + base + '.';
        if (name.size() > 200)
            name = name.left(200);
        places.fallbackFolder = programFolder;
        places.fallbackPrefix = name;
        places.fallback =
            InFolder(programFolder, name + QByteArray::number(static_cast<qulonglong>(page.device), 16) +
                                        '-' + QByteArray::number(static_cast<qulonglong>(page.inode), 16));
    }
    return places;
}

bool IsJournalName(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    return last.startsWith(QString::fromLatin1(JournalPrefix), Qt::CaseInsensitive) ||
           last.startsWith(QString::fromLatin1(KeptPrefix), Qt::CaseInsensitive);
}

ChangeUnfinished::ChangeUnfinished(const FileError &cause, QString journalName, QString journalFolder,
                                   QString pageName)
    : FileError(cause.Number(), cause.FileName(), cause.HostError(), cause.Reason()),
      journalName_(std::move(journalName)),
      journalFolder_(std::move(journalFolder)),
      pageName_(std::move(pageName))
{
}

// The pending change's slot, as the export reads through it.
struct PendingChange::Slot {
    Journal::Step step;
    std::vector<char> data;
};

int PendingChange::Look(FileSystem &fs, int pageFd, const JournalPlaces &places)
{
    found_ = Found::None;
    FileStatus page;
    if (int r = fs.StatOpen(pageFd, &page); r < 0)
        return -r;
    length_ = page.size;
    fileLength_ = page.size;  // the same while the export holds its lock
    for (const QByteArray &path : Candidates(fs, places)) {
        FileStatus status;
        const int fd = OpenJournal(fs, path, OpenAccess::Read, page, &status);
        if (fd == -ENOENT || fd == -EPERM || fd == -EACCES)
            continue;  // none there, or none to trust
        if (fd < 0)
            return -fd;
        int error = 0;
        std::optional<SlotRead> slot = NewestSlot(fs, fd, &error);
        Fit fit = Fit::Made;
        if (!error && slot)
            fit = FitOf(fs, pageFd, slot->step, &error);
        static_cast<void>(fs.Close(fd));  // only read
        if (error)
            return error;
        if (!slot || (fit == Fit::Made && !slot->step.HasRest()))
            continue;
        if (fit == Fit::DoesNotFit) {
            // Only the journal beside the file is its own; one the program's folder holds under
            // a like name may be another file's.
            if (path == places.beside) {
                found_ = Found::DoesNotFit;
                name_ = QFile::decodeName(path);
            }
            continue;
        }
        auto held = std::make_shared<Slot>();
        held->step = slot->step;
        held->data = std::move(slot->data);
        held->step.data = held->data.data();
        found_ = Found::Waiting;
        name_ = QFile::decodeName(path);
        length_ = held->step.EndLength();
        slot_ = std::move(held);
        return 0;
    }
    return 0;
}

int PendingChange::Read(FileSystem &fs, int pageFd, char *data, std::int64_t length,
                        std::int64_t offset) const
{
    length = std::clamp<std::int64_t>(std::min(length, length_ - offset), 0, length);
    if (int error = ReadPadded(fs, pageFd, data, length, offset, fileLength_))
        return error;
    if (!slot_)
        return 0;
    const Journal::Step &step = slot_->step;
    const std::int64_t end = offset + length;
    // The new bytes over the old.
    const std::int64_t from = std::max(offset, step.offset);
    const std::int64_t to = std::min(end, step.offset + step.length);
    if (from < to)
        std::memcpy(data + (from - offset), step.data + (from - step.offset),
                    static_cast<std::size_t>(to - from));
    // The rest of a move: bytes from further on in the file.
    const std::int64_t restFrom = std::max(offset, step.restTo);
    const std::int64_t restTo = std::min(end, step.restTo + step.restLength);
    if (step.HasRest() && restFrom < restTo) {
        if (int error = ReadPadded(fs, pageFd, data + (restFrom - offset), restTo - restFrom,
                                   restFrom - step.restTo + step.restFrom, fileLength_))
            return error;
    }
    // Cut off: nothing past the length the change leaves.
    return 0;
}

Journal::Journal(FileSystem &fs, const FileStatus &page, JournalPlaces places, QString pageName,
                 QString folderName)
    : fs_(fs),
      page_(page),
      places_(std::move(places)),
      pageName_(std::move(pageName)),
      folderName_(std::move(folderName)),
      path_(places_.beside),
      sequence_(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()))
{
}

Journal::~Journal()
{
    if (fd_ >= 0)
        static_cast<void>(fs_.Close(fd_));  // on the way out: what it held is on disk
}

QString Journal::DisplayName() const
{
    return QFile::decodeName(BaseName(path_));
}

QString Journal::DisplayFolder() const
{
    return DisplayFolderOf(path_, folderName_);
}

void Journal::Fail(int hostError, const QString &what) const
{
    const FileError cause(FileErrorNumber(hostError), DisplayName(), hostError);
    throw FileError(cause.Number(), pageName_, hostError,
                    QStringLiteral("its journal file %1 in %2 could not be %3 (%4)")
                        .arg(DisplayName(), DisplayFolder(), what, FileErrorReason(cause)));
}

void Journal::Unfinished(const FileError &cause) const
{
    throw ChangeUnfinished(cause, DisplayName(), DisplayFolder(), pageName_);
}

Journal::Step Journal::NewStep(std::int64_t oldLength) const
{
    Step step;
    step.device = page_.device;
    step.inode = page_.inode;
    step.birthSeconds = page_.birthSeconds;
    step.birthNanoseconds = page_.birthNanoseconds;
    step.oldLength = oldLength;
    return step;
}

void Journal::Adopt(int fd, const QByteArray &path, const FileStatus &status)
{
    fd_ = fd;
    path_ = path;
    status_ = status;
    state_ = State::Retired;
    slotMayBeWhole_[0] = slotMayBeWhole_[1] = true;
    slotsEnd_ = status.size;
}

Recovery Journal::Recover(int pageFd)
{
    Recovery recovery;
    FileStatus page;
    if (int r = fs_.StatOpen(pageFd, &page); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    const std::uint32_t user = fs_.EffectiveUser();
    // The program's folder first: a journal there is finished with and let go, so that the one
    // beside the file, if any, is the one held afterwards.
    std::vector<QByteArray> candidates = Candidates(fs_, places_);
    std::reverse(candidates.begin(), candidates.end());
    for (const QByteArray &path : candidates) {
        const bool beside = path == places_.beside;
        FileStatus status;
        int fd = OpenJournal(fs_, path, OpenAccess::ReadWrite, page, &status);
        bool readOnly = false;
        if (fd == -EACCES) {
            fd = OpenJournal(fs_, path, OpenAccess::Read, page, &status);
            readOnly = true;
        }
        if (fd == -ENOENT)
            continue;
        if (fd == -EPERM || fd == -EACCES) {
            // Never read: another's file, or one anybody could have written.
            if (beside)
                blockedBy_ = path;
            continue;
        }
        if (fd < 0)
            throw FileError(FileErrorNumber(-fd), pageName_, -fd);
        // Another running copy's: it is changing the file it belongs to, which is not this one.
        if (int r = fs_.Lock(fd); r < 0) {
            static_cast<void>(fs_.Close(fd));  // only looked at
            if (r == -EWOULDBLOCK) {
                if (beside)
                    blockedBy_ = path;
                continue;
            }
            throw FileError(FileErrorNumber(-r), pageName_, -r);
        }
        int error = 0;
        std::optional<SlotRead> slot = NewestSlot(fs_, fd, &error);
        Fit fit = Fit::Made;
        if (!error && slot)
            fit = FitOf(fs_, pageFd, slot->step, &error);
        if (error) {
            static_cast<void>(fs_.Close(fd));  // only read
            throw FileError(FileErrorNumber(error), pageName_, error);
        }
        if (slot && fit == Fit::DoesNotFit) {
            static_cast<void>(fs_.Close(fd));  // only read
            if (!beside)
                continue;  // named like this file's, but made for another
            // Made for other bytes: the file was changed or replaced since. Never played, never
            // deleted: kept aside where the user is told to find it.
            QByteArray kept;
            int r = -EEXIST;
            for (int n = 1; n < 1000 && r == -EEXIST; ++n) {
                kept = InFolder(
                    path.contains('/') ? DirectoryOf(path) : QByteArray(),
                    KeptPrefix + BaseName(path).mid(JournalPrefix.size()) + ".kept-" + QByteArray::number(n));
                FileStatus there;
                r = fs_.Lstat(kept, &there) == 0 ? -EEXIST : fs_.Rename(path, kept);
            }
            const bool keptAside = r == 0;
            if (keptAside)
                static_cast<void>(fs_.SyncDirectory(DirectoryOf(path)));  // told of, and kept, either way
            const QString folder = DisplayFolderOf(path, folderName_);
            if (!keptAside) {
                blockedBy_ = path;
                recovery.notice = QStringLiteral(
                                      "%1 has a journal file, %2 in %3, that holds a change made for other "
                                      "bytes than %1 holds now (the file was changed or replaced since), so "
                                      "Tallimor did not make it. It could not be put aside (%4), so %1 "
                                      "cannot be changed until the journal file is moved away.")
                                      .arg(pageName_, QFile::decodeName(BaseName(path)), folder,
                                           FileErrorReason(FileError(FileErrorNumber(-r), pageName_, -r)));
            } else {
                recovery.notice = QStringLiteral(
                                      "%1 has a journal file, the record Tallimor keeps of a change while it "
                                      "makes it, that holds a change made for other bytes than %1 holds now "
                                      "(the file was changed or replaced since). Tallimor did not make that "
                                      "change and kept it aside as %2 in %3; %1 is opened as it is.")
                                      .arg(pageName_, QFile::decodeName(BaseName(kept)), folder);
            }
            continue;
        }
        Adopt(fd, path, status);
        if (slot) {
            state_ = State::Pending;  // kept, whatever happens next, until it is retired
            if (readOnly && !(fit == Fit::Made && !slot->step.HasRest())) {
                blockedBy_ = path;
                throw FileError(FileErrors::PermissionDenied, pageName_, EACCES);
            }
            sequence_ = std::max(sequence_, slot->step.sequence);
            // A failure here is the open's: it is told in the open's box, and the journal stays
            // for the next try.
            try {
                if (fit == Fit::ToPlay) {
                    InPlace write;
                    write.bytes = slot->step.data;
                    write.at = slot->step.offset;
                    write.length = slot->step.length;
                    write.setLength = slot->step.newLength;
                    {
                        const ChangeLock lock(fs_, pageFd, pageName_);
                        error = WriteInPlace(fs_, pageFd, write);
                    }
                    if (error)
                        throw FileError(FileErrorNumber(error), pageName_, error);
                }
                if (slot->step.HasRest()) {
                    PageChange rest;
                    rest.offset = slot->step.restTo;
                    rest.from = slot->step.restFrom;
                    rest.length = slot->step.restLength;
                    rest.newLength = slot->step.finalLength;
                    // Never over the slot that holds the rest: should the next step's journal be torn,
                    // this one still finishes the move.
                    MoveInSteps(pageFd, rest, {}, 1 - slot->index);
                }
            } catch (const ChangeUnfinished &unfinished) {
                throw FileError(unfinished.Number(), pageName_, unfinished.HostError(), unfinished.Reason());
            }
            if (!readOnly) {
                state_ = State::Retired;
                Retire(true);
            }
        }
        if (readOnly || !beside) {
            // Finished with: one in the program's folder goes once it is the user's own and
            // retired; changes go beside the file.
            if (!readOnly && status.owner == user) {
                FileStatus named;
                if (fs_.Lstat(path, &named) == 0 && SameFile(named, status))
                    static_cast<void>(fs_.Remove(path));  // retired: harmless if it stays
            }
            static_cast<void>(fs_.Close(fd_));  // retired
            fd_ = -1;
            state_ = State::None;
            path_ = places_.beside;
        }
    }
    if (!blockedBy_.isEmpty() && fd_ < 0)
        state_ = State::Blocked;
    return recovery;
}

void Journal::EnsureJournal()
{
    if (state_ == State::Blocked)
        throw FileError(FileErrors::PathFileAccess, pageName_, 0,
                        QStringLiteral("the name of its journal file, %1 in %2, is taken by a file Tallimor "
                                       "may not use; move that file away, then open %3 again")
                            .arg(QFile::decodeName(BaseName(blockedBy_)),
                                 DisplayFolderOf(blockedBy_, folderName_), pageName_));
    if (fd_ >= 0) {
        // Still there under its name, and still with a name: a journal another program took away
        // would protect nothing.
        FileStatus named;
        FileStatus held;
        if (fs_.Lstat(path_, &named) == 0 && fs_.StatOpen(fd_, &held) == 0 && SameFile(named, held) &&
            held.links == 1)
            return;
        static_cast<void>(fs_.Close(fd_));  // lost its name: what it held is retired
        fd_ = -1;
        madeHere_ = false;
        state_ = State::None;
    }
    // Beside the page file, unless its folder takes no new file.
    FileStatus made;
    QByteArray path = places_.beside;
    bool created = false;
    int fd = MakeFresh(fs_, path, &made, &created);
    if (!created && (fd == -EACCES || fd == -EPERM || fd == -EROFS) && !places_.fallback.isEmpty()) {
        path = places_.fallback;
        fd = MakeFresh(fs_, path, &made, &created);
    }
    if (fd < 0) {
        path_ = path;
        if (fd == -EEXIST)
            throw FileError(FileErrors::PathFileAccess, pageName_, 0,
                            QStringLiteral("the name of its journal file, %1 in %2, is taken by a file "
                                           "Tallimor did not make; move that file away and try again")
                                .arg(DisplayName(), DisplayFolder()));
        Fail(-fd, QStringLiteral("made"));
    }
    path_ = path;
    fd_ = fd;
    // Whoever may change the page file may finish its change, and nobody else may read it.
    if (fs_.EffectiveUser() == 0)
        static_cast<void>(fs_.SetOwner(fd_, page_.owner, page_.group));  // root may; else it stays the user's
    int r = fs_.SetPermissions(fd_, page_.permissions & 0666);
    if (r == 0)
        r = fs_.StatOpen(fd_, &made);
    if (r < 0) {
        static_cast<void>(fs_.Close(fd_));  // empty, and named: cleared by the next run that makes one
        fd_ = -1;
        Fail(-r, QStringLiteral("made"));
    }
    status_ = made;
    created_ = true;
    madeHere_ = true;
    state_ = State::Retired;
    slotMayBeWhole_[0] = slotMayBeWhole_[1] = false;
    slotsEnd_ = 0;
}

void Journal::WriteSlot(const Step &step, int slot)
{
    const std::int64_t tableBytes = static_cast<std::int64_t>(step.digests.size()) * 8;
    const auto oldBytes = static_cast<std::int64_t>(step.old.size());
    // A small change goes out in one write; a large one's new bytes from where they are held.
    const bool whole = step.length <= JournalledOldBytes;
    const std::int64_t slotBytes = HeaderBytes + tableBytes + step.length + oldBytes;
    std::vector<char> bytes(static_cast<std::size_t>(whole ? slotBytes : HeaderBytes + tableBytes));
    for (std::size_t i = 0; i < step.digests.size(); ++i)
        qToLittleEndian<std::uint64_t>(step.digests[i], bytes.data() + HeaderBytes + 8 * i);
    if (whole && step.length > 0)
        std::memcpy(bytes.data() + HeaderBytes + tableBytes, step.data,
                    static_cast<std::size_t>(step.length));
    if (whole && oldBytes > 0)
        std::memcpy(bytes.data() + HeaderBytes + tableBytes + step.length, step.old.data(),
                    static_cast<std::size_t>(oldBytes));
    std::array<char, HeaderBytes> header = step.Encode(0);
    std::memcpy(bytes.data(), header.data(), HeaderBytes);
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, bytes.data() + 16, static_cast<std::size_t>(HeaderBytes + tableBytes - 16));
    if (step.length > 0)
        XXH3_64bits_update(state, step.data, static_cast<std::size_t>(step.length));
    XXH3_64bits_update(state, step.old.data(), step.old.size());
    const std::uint64_t checksum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    header = step.Encode(checksum);
    std::memcpy(bytes.data(), header.data(), HeaderBytes);
    const std::int64_t start = slot * SlotBytes;
    int error = WriteFully(fs_, fd_, bytes.data(), static_cast<std::int64_t>(bytes.size()), start);
    if (error == 0 && !whole) {
        error = WriteFully(fs_, fd_, step.data, step.length, start + HeaderBytes + tableBytes);
        if (error == 0 && oldBytes > 0)
            error = WriteFully(fs_, fd_, step.old.data(), oldBytes,
                               start + HeaderBytes + tableBytes + step.length);
    }
    slotMayBeWhole_[slot] = true;
    slotsEnd_ = std::max(slotsEnd_, start + slotBytes);
    // The journal, and a new journal's name in its folder, are on disk before the page file is
    // touched; its flush also retires for good the slots of earlier changes.
    if (error == 0)
        error = -fs_.SyncData(fd_);
    if (error == 0 && created_) {
        error = -fs_.SyncDirectory(DirectoryOf(path_));
        created_ = error != 0;
    }
    if (error) {
        // The page file is untouched by this step: what went into the journal must never be played.
        const char zeros[sizeof Magic] = {};
        if (WriteFully(fs_, fd_, zeros, sizeof zeros, start) == 0 && fs_.SyncData(fd_) == 0)
            slotMayBeWhole_[slot] = false;
        Fail(error, QStringLiteral("written"));
    }
}

bool Journal::CommitStep(int pageFd, Step &step, int slot, bool first, bool last, const char *held)
{
    // What the pieces hold now, and will hold: the old bytes of the blocks around the new bytes,
    // read before anything is written (or held by the caller), so that a failed read touches
    // nothing.
    const std::vector<Piece> pieces = step.Pieces();
    const bool cutting = step.newLength < step.oldLength;
    const Piece low = step.LowRegion();
    const std::int64_t lowStart = low.start;
    const std::int64_t lowEnd = low.end;
    const std::int64_t lowBytes = lowEnd - lowStart;
    auto readFailed = [&](int error) {
        throw FileError(error ? FileErrorNumber(error) : FileErrors::PastEndOfFile, pageName_, error);
    };
    std::vector<char> own(1);  // never empty: its bytes are looked at by address
    if (!held) {
        own.resize(static_cast<std::size_t>(std::max<std::int64_t>(lowBytes, 1)));
        if (int error = ReadPadded(fs_, pageFd, own.data(), lowBytes, lowStart, step.oldLength))
            readFailed(error);
        held = own.data();
    }
    const char *const before = held;
    // The new bytes' old ones.
    const char *const replaced = before + (step.offset - lowStart);
    // A step of a move that changes nothing (zeros moved over zeros, in a sparse file) is left
    // out: the last step's journal, with the rest of the move, still stands for it.
    if (!last && step.newLength == step.oldLength && step.length > 0 &&
        std::memcmp(step.data, replaced, static_cast<std::size_t>(step.length)) == 0)
        return false;
    if (lowBytes <= JournalledOldBytes)
        step.old.assign(before, before + lowBytes);
    // The bytes a cut takes off, held where there are few enough to put back.
    const std::int64_t cutBytes = cutting ? step.oldLength - step.newLength : 0;
    std::vector<char> cutOff;
    const bool cutHeld = cutBytes <= HeldCutBytes;
    if (cutHeld && cutBytes > 0) {
        cutOff.resize(static_cast<std::size_t>(cutBytes));
        if (int error = ReadPadded(fs_, pageFd, cutOff.data(), cutBytes, step.newLength, step.oldLength))
            readFailed(error);
    }
    step.digests.clear();
    step.digests.reserve(pieces.size() * 2);
    const std::vector<char> zeros(PieceBytes, '\0');
    std::vector<char> block(PieceBytes);
    const bool growing = step.newLength >= step.oldLength;
    for (const Piece &piece : pieces) {
        const std::int64_t n = piece.end - piece.start;
        if (piece.start < lowEnd) {
            const char *old = before + (piece.start - lowStart);
            step.digests.push_back(Digest(old, n));
            // What the piece holds after: the new bytes where they go, zeros past a new length.
            const std::int64_t from = std::max(piece.start, step.offset);
            const std::int64_t to = std::min(piece.end, step.offset + step.length);
            if (from == piece.start && to == piece.end) {
                step.digests.push_back(Digest(step.data + (from - step.offset), n));
                continue;
            }
            std::memcpy(block.data(), old, static_cast<std::size_t>(n));
            if (from < to)
                std::memcpy(block.data() + (from - piece.start), step.data + (from - step.offset),
                            static_cast<std::size_t>(to - from));
            if (growing && step.newLength < piece.end)
                std::fill(block.begin() + std::max<std::int64_t>(step.newLength - piece.start, 0),
                          block.begin() + n, '\0');
            step.digests.push_back(Digest(block.data(), n));
            continue;
        }
        const char *old = nullptr;
        if (cutHeld) {
            old = cutOff.data() + (piece.start - step.newLength);
        } else {
            if (int error = ReadPadded(fs_, pageFd, block.data(), n, piece.start, step.oldLength))
                readFailed(error);
            old = block.data();
        }
        step.digests.push_back(Digest(old, n));
        step.digests.push_back(Digest(zeros.data(), n));
    }

    EnsureJournal();
    step.sequence = ++sequence_;
    if (first && slotMayBeWhole_[1 - slot] && slotsEnd_ > (1 - slot) * SlotBytes) {
        // An older change's slot, which a lost retirement may have left whole, must not outlive
        // this one: retired in the same flush that makes this one whole.
        const char magicZeros[sizeof Magic] = {};
        if (int error = WriteFully(fs_, fd_, magicZeros, sizeof magicZeros, (1 - slot) * SlotBytes))
            Fail(error, QStringLiteral("written"));
        slotMayBeWhole_[1 - slot] = false;
    }
    WriteSlot(step, slot);
    state_ = State::Pending;

    InPlace write;
    write.bytes = step.data;
    write.before = replaced;
    write.at = step.offset;
    write.length = step.length;
    write.setLength = step.newLength != step.oldLength ? step.newLength : -1;
    const int error = WriteInPlace(fs_, pageFd, write);
    if (error == 0) {
        if (last)
            state_ = State::Retired;
        return true;
    }
    const FileError cause(FileErrorNumber(error), pageName_, error);
    if (first && cutHeld) {
        // Put back what the file held, and its length, and the change is as if never begun.
        InPlace undo;
        undo.bytes = before;
        undo.at = lowStart;
        undo.length = std::min(lowEnd, std::max(step.oldLength, lowStart)) - lowStart;
        undo.setLength = step.oldLength;
        int undone = WriteInPlace(fs_, pageFd, undo);
        if (undone == 0 && !cutOff.empty()) {
            InPlace back;
            back.bytes = cutOff.data();
            back.at = step.newLength;
            back.length = cutBytes;
            undone = WriteInPlace(fs_, pageFd, back);
        }
        if (undone == 0) {
            state_ = State::Retired;
            Retire(true);
            if (state_ == State::Retired)
                throw cause;
        }
    }
    Unfinished(cause);
}

void Journal::MoveInSteps(int pageFd, PageChange change, const FileLayer::ChangeProgress &progress,
                          int resumedInSlot)
{
    const bool resumed = resumedInSlot >= 0;
    FileStatus page;
    if (int r = fs_.StatOpen(pageFd, &page); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    // Pages counted that the file no longer has (another program cut it since) are not made up.
    if (!resumed && (change.from + change.length > page.size || change.newLength > page.size))
        throw FileError(FileErrors::PastEndOfFile, pageName_);
    const auto started = std::chrono::steady_clock::now();
    auto told = started;
    const std::int64_t total = change.length;
    std::vector<char> moved;
    int slot = resumed ? resumedInSlot : 0;
    bool first = true;  // no step has changed the file yet
    for (;;) {
        const std::int64_t n = std::min(change.length, StepBytes);
        const bool last = n == change.length;
        Step step = NewStep(page.size);
        step.newLength = last ? change.newLength : page.size;
        step.offset = change.offset;
        step.length = n;
        if (!last) {
            step.restTo = change.offset + n;
            step.restFrom = change.from + n;
            step.restLength = change.length - n;
            step.finalLength = change.newLength;
        }
        {
            const ChangeLock lock(fs_, pageFd, pageName_);
            // The blocks the step writes and the pages it moves lie together: read at once.
            const Piece low = step.LowRegion();
            const std::int64_t spanEnd = std::max(low.end, change.from + n);
            moved.resize(static_cast<std::size_t>(std::max<std::int64_t>(spanEnd - low.start, 1)));
            if (int error =
                    ReadPadded(fs_, pageFd, moved.data(), spanEnd - low.start, low.start, page.size)) {
                const FileError cause(error ? FileErrorNumber(error) : FileErrors::PastEndOfFile, pageName_,
                                      error);
                if (first && !resumed)
                    throw cause;
                state_ = State::Pending;
                Unfinished(cause);
            }
            step.data = moved.data() + (change.from - low.start);
            // A move resumed from a journal can no longer be taken back as a whole.
            try {
                if (CommitStep(pageFd, step, slot, first && !resumed, last, moved.data())) {
                    slot = 1 - slot;
                    first = false;
                }
            } catch (const ChangeUnfinished &) {
                throw;
            } catch (const FileError &error) {
                if (first && !resumed)
                    throw;
                // Steps before this one are in the file, and the last one's journal holds the
                // rest of the move: the next open finishes it.
                state_ = State::Pending;
                Unfinished(error);
            }
        }
        if (last)
            break;
        change.offset += n;
        change.from += n;
        change.length -= n;
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - started >= ProgressAfter && now - told >= ProgressEvery) {
            told = now;
            progress(total - change.length, total);
        }
    }
    // Both slots held parts of this move: retired for good, and the journal made small again.
    if (total > StepBytes) {
        int r = fs_.Truncate(fd_, 0);
        if (r == 0)
            r = fs_.SyncData(fd_);
        if (r == 0) {
            slotMayBeWhole_[0] = slotMayBeWhole_[1] = false;
            slotsEnd_ = 0;
        }
    } else {
        Retire(false);
    }
    state_ = State::Retired;
}

void Journal::Commit(int pageFd, const PageChange &asked, const FileLayer::ChangeProgress &progress)
{
    if (state_ == State::Pending)
        Unfinished(FileError(FileErrors::PathFileAccess, pageName_, 0));
    FileStatus page;
    if (int r = fs_.StatOpen(pageFd, &page); r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
    PageChange change = asked;
    if (change.newLength < 0)
        change.newLength = std::max(page.size, change.offset + change.length);
    if (change.length == 0 && change.newLength == page.size)
        return;  // nothing changes
    if (change.length == 0 && change.pageBytes > 0 && change.newLength < page.size &&
        change.newLength % change.pageBytes == 0 && page.size - change.newLength < change.pageBytes) {
        CutUnreadTail(pageFd, change.newLength);
        return;
    }
    if (!change.data) {
        MoveInSteps(pageFd, change, progress, -1);
        return;
    }
    Step step = NewStep(page.size);
    step.newLength = change.newLength;
    step.offset = change.offset;
    step.length = change.length;
    step.data = change.data;
    const ChangeLock lock(fs_, pageFd, pageName_);
    static_cast<void>(CommitStep(pageFd, step, 0, true, true));  // a last step is always made
    Retire(false);
}

void Journal::CutUnreadTail(int pageFd, std::int64_t newLength)
{
    // The file cut or not, or its tail zeros before the new length is on disk: the same pages
    // every time. A journal of an earlier change, though, must not outlive the cut, or it would
    // no longer fit the file it was made for.
    if (fd_ >= 0 && (slotMayBeWhole_[0] || slotMayBeWhole_[1])) {
        Retire(true);
        if (slotMayBeWhole_[0] || slotMayBeWhole_[1])
            Fail(EIO, QStringLiteral("written"));
    }
    int r = 0;
    {
        const ChangeLock lock(fs_, pageFd, pageName_);
        r = fs_.Truncate(pageFd, newLength);
        if (r == 0)
            r = fs_.SyncData(pageFd);
    }
    if (r < 0)
        throw FileError(FileErrorNumber(-r), pageName_, -r);
}

void Journal::Retire(bool durably)
{
    if (fd_ < 0)
        return;
    // Only the magic goes, so the journal's blocks stay allocated for the next change. A
    // retirement lost is harmless while the page file stays as the change left it: the journal
    // then fits it as made, and the next change's flush retires it for good. Where the change
    // was taken back, or played at an open, it must last.
    const char zeros[sizeof Magic] = {};
    int r = 0;
    for (int slot = 0; slot < 2 && r == 0; ++slot) {
        if (slotMayBeWhole_[slot] && slotsEnd_ > slot * SlotBytes)
            r = -WriteFully(fs_, fd_, zeros, sizeof zeros, slot * SlotBytes);
    }
    if (r == 0 && durably)
        r = fs_.SyncData(fd_);
    if (r == 0 && durably)
        slotMayBeWhole_[0] = slotMayBeWhole_[1] = false;
    if (r < 0 && durably)
        state_ = State::Pending;  // may still be played: the file is left to the next open
}

void Journal::Close()
{
    if (fd_ < 0)
        return;
    if (state_ != State::Pending && (madeHere_ || status_.owner == fs_.EffectiveUser())) {
        // Removed by its name only while the name still leads to it. The removal is not flushed:
        // the journal's last change is in the page file already, so a journal that a power cut
        // brings back fits the file as made and is retired.
        FileStatus named;
        if (fs_.Lstat(path_, &named) == 0 && SameFile(named, status_))
            static_cast<void>(fs_.Remove(path_));  // a retired journal left behind is harmless
    }
    static_cast<void>(fs_.Close(fd_));  // what it held is on disk, or is kept there for the next open
    fd_ = -1;
    madeHere_ = false;
}

}  // namespace tallimor
