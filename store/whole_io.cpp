// Whole transfers over the file-system port.
#include "store/whole_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tallimor {

// Asks each pass only for the bytes still missing, at the offset moved on by `done`. A read cut
// short by a signal (-EINTR) is asked again unchanged.
int ReadFully(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset, std::int64_t *got)
{
    std::int64_t done = 0;
    int error = 0;
    while (done < length) {
        const std::int64_t n = fs.ReadAt(fd, data + done, length - done, offset + done);
        if (n == -EINTR)
            continue;
        // A result of 0 is the end of the file. HostErrorOf(0) is 0, so the loop stops with no
        // error, and `*got` tells the caller how short the read fell. A negative result gives its
        // errno.
        if (n <= 0) {
            error = HostErrorOf(n);
            break;
        }
        done += n;
    }
    if (got)
        *got = done;
    return error;
}

int ReadPadded(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset,
               std::int64_t fileLength)
{
    if (length <= 0)
        return 0;
    // Only the bytes the file holds are read; the rest are zeroed first. For example, fileLength
    // 1000, offset 900 and length 512 give there = 100, so 412 bytes are zeroed. An offset at or
    // past the end gives there = 0, and ReadFully then reads nothing.
    const std::int64_t there = std::clamp<std::int64_t>(fileLength - offset, 0, length);
    std::memset(data + there, 0, static_cast<std::size_t>(length - there));
    std::int64_t got = 0;
    if (int error = ReadFully(fs, fd, data, there, offset, &got))
        return error;
    return got == there ? 0 : EIO;  // shorter than it says: read as a failure
}

int WriteFully(FileSystem &fs, int fd, const char *data, std::int64_t length, std::int64_t offset)
{
    while (length > 0) {
        const std::int64_t n = fs.WriteAt(fd, data, length, offset);
        if (n == -EINTR)
            continue;
        if (n < 0)
            return HostErrorOf(n);
        if (n == 0)  // nothing taken and no reason given: the disk has no room
            return ENOSPC;
        data += n;
        length -= n;
        offset += n;
    }
    return 0;
}

int WriteInPlace(FileSystem &fs, int fd, const InPlace &write)
{
    // The bytes of the block that holds `done`, up to the end of the write.
    auto blockAt = [&](std::int64_t done) {
        // For example, at 1000 and done 0: BlockFloor(1000) + 512 = 1024, so this block has 24
        // bytes. The first and last pieces may be parts of blocks, and every later piece starts on
        // a block boundary.
        return std::min(BlockFloor(write.at + done) + BlockBytes, write.at + write.length) -
               (write.at + done);
    };
    int error = 0;
    for (std::int64_t done = 0; done < write.length && error == 0;) {
        // Runs of blocks that differ go out in one write.
        std::int64_t run = 0;
        while (done + run < write.length) {
            const std::int64_t m = blockAt(done + run);
            // With `before` null, no block counts as the same, so the whole range goes out as one
            // run.
            const bool same = write.before && std::memcmp(write.bytes + done + run, write.before + done + run,
                                                          static_cast<std::size_t>(m)) == 0;
            if (same)
                break;
            run += m;
        }
        if (run > 0) {
            error = WriteFully(fs, fd, write.bytes + done, run, write.at + done);
            done += run;
        } else {
            // A block that already holds its bytes is stepped over without a write.
            done += blockAt(done);
        }
    }
    // The length is set, and the file flushed, only after every write has succeeded. The flush
    // runs even when no block differed.
    if (error == 0 && write.setLength >= 0)
        error = HostErrorOf(fs.Truncate(fd, write.setLength));
    if (error == 0)
        error = HostErrorOf(fs.SyncData(fd));
    return error;
}

}  // namespace tallimor
