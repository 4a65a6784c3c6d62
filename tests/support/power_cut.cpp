// The power-cut simulator: the recording file system, and the disks a power cut could leave.
#include "tests/support/power_cut.h"

#include "store/lock_file.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace tallimor::testing {

namespace {

// Where an open descriptor leads, as the host tells it: an absolute path.
QString TargetOf(int fd)
{
    // /proc/self/fd/N is a link to the file the descriptor is open on, so the recorded path is
    // absolute and resolved whatever the current directory was at open.
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

}  // namespace

void RecordingFileSystem::Add(Kind kind, const QString &path, std::int64_t offset, const QByteArray &bytes)
{
    events.push_back({kind, path, offset, bytes});
}

int RecordingFileSystem::Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions)
{
    // Checked before the open, which may create the file: only a file this open brings into being
    // is recorded as Create.
    const bool existed = QFileInfo::exists(QFile::decodeName(path));
    const int fd = FaultyFileSystem::Open(path, options, permissions);
    if (fd >= 0) {
        // The path is read from the descriptor, so later events on it carry the same resolved path
        // as Create.
        paths_[fd] = TargetOf(fd);
        if (!existed)
            Add(Kind::Create, paths_[fd]);
    }
    return fd;
}

int RecordingFileSystem::Close(int fd)
{
    // Dropped before the close, since the number may be reused by the next open for another file.
    paths_.erase(fd);
    return FaultyFileSystem::Close(fd);
}

std::int64_t RecordingFileSystem::WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset)
{
    // Only bytes actually written are recorded: a partial fault writing half of 100 bytes records
    // 50, and a failure or zero records nothing.
    const std::int64_t n = FaultyFileSystem::WriteAt(fd, data, length, offset);
    if (n > 0)
        Add(Kind::Write, paths_[fd], offset, QByteArray(data, n));
    return n;
}

int RecordingFileSystem::Truncate(int fd, std::int64_t length)
{
    const int r = FaultyFileSystem::Truncate(fd, length);
    // The new length goes in the offset field, which Play reads as the length.
    if (r == 0)
        Add(Kind::Truncate, paths_[fd], length);
    return r;
}

int RecordingFileSystem::Sync(int fd)
{
    // Sync and SyncData both record the same Sync event, which Play treats as flushing the whole
    // file.
    return Synced(fd, FaultyFileSystem::Sync(fd));
}

int RecordingFileSystem::SyncData(int fd)
{
    return Synced(fd, FaultyFileSystem::SyncData(fd));
}

int RecordingFileSystem::Remove(const QByteArray &path)
{
    const QFileInfo named(QFile::decodeName(path));
    // Resolved before the removal, as canonicalFilePath of a path that no longer exists is empty.
    // Only the folder is canonicalised and the name is appended, so the path matches the one
    // TargetOf gave at open.
    const QString absolute = QFileInfo(named.absolutePath()).canonicalFilePath() + u'/' + named.fileName();
    const int r = FaultyFileSystem::Remove(path);
    if (r == 0)
        Add(Kind::Remove, absolute);
    return r;
}

int RecordingFileSystem::SyncDirectory(const QByteArray &path)
{
    const int r = FaultyFileSystem::SyncDirectory(path);
    // The canonical folder path, which Play compares with each file's absolutePath.
    if (r == 0)
        Add(Kind::SyncFolder, QFileInfo(QFile::decodeName(path)).canonicalFilePath());
    return r;
}

int RecordingFileSystem::Synced(int fd, int r)
{
    if (r == 0)
        Add(Kind::Sync, paths_[fd]);
    return r;
}

FileOnDisk FlushedFile(const QByteArray &bytes)
{
    // With both name flags alike and no versions or lengths, Disks gives such a file no choices,
    // so every disk holds exactly these bytes.
    return {true, true, bytes, bytes, {}, {}};
}

namespace {

constexpr std::int64_t Block = 512;

}  // namespace

QByteArray BlockOf(const QByteArray &bytes, std::int64_t b)
{
    // mid stops at the end and resize pads with zeros: for 700 bytes, block 1 is bytes 512..699
    // followed by 324 zeros, and block 2 is 512 zeros.
    QByteArray block = bytes.mid(b * Block, Block);
    block.resize(Block, '\0');
    return block;
}

// Plays events[0..count) over `files`.
void Play(std::map<QString, FileOnDisk> &files, const std::vector<RecordingFileSystem::Event> &events,
          std::size_t count)
{
    using Kind = RecordingFileSystem::Kind;
    for (std::size_t i = 0; i < count; ++i) {
        const auto &event = events[i];
        // A path not yet in `files` starts as a default entry, unnamed and empty.
        FileOnDisk &file = files[event.path];
        switch (event.kind) {
        case Kind::Create:
            // The file starts anew: empty, nothing flushed, its name present now but not yet on
            // disk.
            file = FileOnDisk{};
            file.named = true;
            break;
        case Kind::Write: {
            const std::int64_t end = event.offset + event.bytes.size();
            // Growing adds the new end as a length a cut may leave, with the gap zero-filled: 100
            // bytes plus a write of 50 at 600 gives length 650.
            if (end > file.now.size()) {
                file.now.resize(end, '\0');
                file.lengths.insert(end);
            }
            std::copy(event.bytes.begin(), event.bytes.end(), file.now.begin() + event.offset);
            // Each block the write touched gets its new contents as a version. A write of 30 bytes
            // at 500 ends at 530 and touches blocks 0 and 1. Recorded writes are never empty, so
            // end - 1 is never below offset.
            for (std::int64_t b = event.offset / Block; b <= (end - 1) / Block; ++b)
                file.versions[b].push_back(BlockOf(file.now, b));
            break;
        }
        case Kind::Truncate: {
            const std::int64_t from = event.offset;
            const bool shorter = from < file.now.size();
            file.now.resize(from, '\0');
            file.lengths.insert(from);
            // Cutting 1000 bytes to 700 leaves block 1 holding 188 bytes and then zeros, kept as a
            // version. A cut to a multiple of 512, or a growth, adds only the length.
            if (shorter && from % Block != 0)
                file.versions[from / Block].push_back(BlockOf(file.now, from / Block));  // its tail zeroed
            break;
        }
        case Kind::Sync:
            // What is now is on disk: the file's choices since the last flush are dropped.
            file.flushed = file.now;
            file.versions.clear();
            file.lengths.clear();
            break;
        case Kind::Remove:
            file.named = false;
            break;
        case Kind::SyncFolder:
            for (auto &[path, other] : files) {
                // Every file directly in the synced folder has its present name state made
                // durable, whether present or removed.
                if (QFileInfo(path).absolutePath() == event.path)
                    other.namedFlushed = other.named;
            }
            break;
        }
    }
}

// Disks a power cut could leave: every one where there are few choices, otherwise a sample.
std::vector<Disk> Disks(const std::map<QString, FileOnDisk> &files, std::mt19937 &random)
{
    // Each choice: a name kept or not, a length, a version of a block.
    struct Choice {
        QString path;
        enum { Name, Length, Block } what;
        std::int64_t block = 0;
        std::size_t count = 0;  // ways to choose
    };
    std::vector<Choice> choices;
    double ways = 1;
    for (const auto &[path, file] : files) {
        // Pick 0 keeps the name as it is on disk, pick 1 takes it as it is now.
        if (file.named != file.namedFlushed)
            choices.push_back({path, Choice::Name, 0, 2});
        if (!file.lengths.empty())
            choices.push_back({path, Choice::Length, 0, file.lengths.size() + 1});
        for (const auto &[b, list] : file.versions)
            choices.push_back({path, Choice::Block, b, list.size() + 1});
    }
    for (const Choice &choice : choices)
        ways *= static_cast<double>(choice.count);
    // The product is kept in a double so that many choices cannot overflow it. With no choices it
    // is 1, giving the single flushed disk.
    const bool all = ways <= 256;
    const std::size_t count = all ? static_cast<std::size_t>(ways) : 256;
    std::vector<Disk> disks;
    for (std::size_t n = 0; n < count; ++n) {
        std::size_t rest = n;
        std::vector<std::size_t> picks(choices.size());
        for (std::size_t i = 0; i < choices.size(); ++i) {
            // The first disk keeps nothing unflushed, the second everything; the rest vary.
            if (all) {
                // n is read as a number in mixed radix: counts 2 and 3 give 6 disks, and n = 5
                // picks 1 and then 2.
                picks[i] = rest % choices[i].count;
                rest /= choices[i].count;
            } else if (n < 2) {
                picks[i] = n == 0 ? 0 : choices[i].count - 1;
            } else {
                picks[i] = random() % choices[i].count;
            }
        }
        Disk disk;
        for (const auto &[path, file] : files) {
            // The flushed state is the default, and any pick above 0 for this path overrides it.
            bool named = file.namedFlushed;
            std::int64_t length = file.flushed.size();
            std::map<std::int64_t, QByteArray> blocks;
            for (std::size_t i = 0; i < choices.size(); ++i) {
                if (choices[i].path != path || picks[i] == 0)
                    continue;
                switch (choices[i].what) {
                case Choice::Name:
                    named = file.named;
                    break;
                case Choice::Length:
                    // The set is sorted, so pick k walks to the k-th smallest recorded length.
                    length = *std::next(file.lengths.begin(), static_cast<long>(picks[i] - 1));
                    break;
                case Choice::Block:
                    blocks[choices[i].block] = file.versions.at(choices[i].block)[picks[i] - 1];
                    break;
                }
            }
            // A lost name leaves the file out of the disk altogether, whatever its bytes.
            if (!named) {
                disk[path] = std::nullopt;
                continue;
            }
            QByteArray bytes(length, '\0');
            // Each block is the chosen version or the flushed block, cut short at the length: for
            // length 700, 512 bytes and then 188. Blocks past the flushed bytes come out as zeros.
            for (std::int64_t b = 0; b * Block < length; ++b) {
                const auto kept = blocks.find(b);
                const QByteArray block = kept != blocks.end() ? kept->second : BlockOf(file.flushed, b);
                const std::int64_t n = std::min<std::int64_t>(Block, length - b * Block);
                std::copy(block.begin(), block.begin() + n, bytes.begin() + b * Block);
            }
            disk[path] = bytes;
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

// Lays a disk out: the page file is written in place (it must stay the same file, as its
// journal knows it); any other file is made anew or removed.
void LayOut(const Disk &disk, const QString &pageFile)
{
    for (const auto &[path, bytes] : disk) {
        if (path == pageFile) {
            QFile file(path);
            // Opened in place and emptied rather than removed, so the file stays the same file. A
            // lost name leaves it empty.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(0));
            ASSERT_EQ(file.write(bytes.value_or(QByteArray())), bytes.value_or(QByteArray()).size());
            continue;
        }
        // Removed first, so a lost name leaves no file, and a kept one is written afresh.
        QFile::remove(path);
        // A lock file a power cut brings back names a process of an earlier boot, which the next
        // open takes over: it is left out, as it would not be in the way.
        if (bytes && !IsLockFileName(path))
            WriteBytes(path, *bytes);
    }
}

}  // namespace tallimor::testing
