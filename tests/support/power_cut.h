// The power-cut simulator: a file system that records every change it passes on, and every disk
// a power cut at any moment of that record could leave, laid out again for the program to open.
#pragma once

#include "tests/support/faulty_file_system.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace tallimor::testing {

// A file system that records every change it passes on, so that the disks a power cut could
// leave at any moment can be built afterwards. Its faults are FaultyFileSystem's.
class RecordingFileSystem : public FaultyFileSystem {
public:
    enum class Kind { Create, Write, Truncate, Sync, Remove, SyncFolder };
    struct Event {
        Kind kind;
        QString path;  // absolute
        std::int64_t offset = 0;
        QByteArray bytes;
    };
    std::vector<Event> events;
    std::vector<std::size_t> marks;  // where each change began

    void Add(Kind kind, const QString &path, std::int64_t offset = 0, const QByteArray &bytes = QByteArray());
    using FaultyFileSystem::Add;

    int Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions) override;
    int Close(int fd) override;
    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override;
    int Truncate(int fd, std::int64_t length) override;
    int Sync(int fd) override;
    int SyncData(int fd) override;
    int Remove(const QByteArray &path) override;
    int SyncDirectory(const QByteArray &path) override;

private:
    int Synced(int fd, int r);
    std::map<int, QString> paths_;
};

// One file as a power cut would leave it: what was flushed is kept; of what was not, each block
// of 512 bytes (the sector a disk writes whole) may hold any version it had since the last
// flush, the length any it had since, and the file's name in its folder is kept or lost. A cut
// may also leave zeros in its block past the new length before that length is on disk.
struct FileOnDisk {
    bool namedFlushed = false;  // the name is in the folder on disk
    bool named = false;         // the name is there now
    QByteArray flushed;
    QByteArray now;
    std::map<std::int64_t, std::vector<QByteArray>> versions;  // of each block, since the flush
    std::set<std::int64_t> lengths;                            // since the flush
};

// A file that is on disk as it is, name and bytes, with nothing unflushed.
FileOnDisk FlushedFile(const QByteArray &bytes);

// Block `b` of 512 bytes of `bytes`, padded with zeros.
QByteArray BlockOf(const QByteArray &bytes, std::int64_t b);

// Plays events[0..count) over `files`.
void Play(std::map<QString, FileOnDisk> &files, const std::vector<RecordingFileSystem::Event> &events,
          std::size_t count);

// What a power cut leaves: each file's bytes by its absolute path, or nothing where its name is lost.
using Disk = std::map<QString, std::optional<QByteArray>>;

// Disks a power cut could leave: every one where there are few choices, otherwise a sample.
std::vector<Disk> Disks(const std::map<QString, FileOnDisk> &files, std::mt19937 &random);

// Lays a disk out: the page file is written in place (it must stay the same file, as its
// journal knows it); any other file is made anew or removed, but a lock file is only removed.
void LayOut(const Disk &disk, const QString &pageFile);

}  // namespace tallimor::testing
