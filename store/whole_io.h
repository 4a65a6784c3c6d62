// Whole transfers: reads and writes that go on until every byte is moved, or the host gives a
// reason, and bytes put into a page file in place.
#pragma once

#include "store/file_system.h"

#include <cstdint>

namespace tallimor {

// The errno in a result of the file-system port (which gives -errno on failure); 0 for success.
// The one place store/ turns the port's negative numbers into reasons.
constexpr int HostErrorOf(std::int64_t callResult)
{
    return callResult < 0 ? static_cast<int>(-callResult) : 0;
}

// The size of the block a disk writes whole: after a power cut each holds its old or its new
// bytes.
inline constexpr std::int64_t BlockBytes = 512;

constexpr std::int64_t BlockFloor(std::int64_t at)
{
    return at / BlockBytes * BlockBytes;
}

constexpr std::int64_t BlockCeil(std::int64_t at)
{
    return (at + BlockBytes - 1) / BlockBytes * BlockBytes;
}

// Reads up to `length` bytes at `offset`, stopping early only at the end of the file; the host's
// reason, or 0. `*got` (where given) is how many bytes were read.
[[nodiscard]] int ReadFully(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset,
                            std::int64_t *got = nullptr);

// Reads [offset, offset + length) as a file of `fileLength` bytes holds it: zeros past its end.
// A file shorter than it says is a failure (EIO).
[[nodiscard]] int ReadPadded(FileSystem &fs, int fd, char *data, std::int64_t length, std::int64_t offset,
                             std::int64_t fileLength);

// Writes all of it, or gives the host's reason. A write that takes nothing and gives no reason is
// a full disk, never a reason to try for ever.
[[nodiscard]] int WriteFully(FileSystem &fs, int fd, const char *data, std::int64_t length,
                             std::int64_t offset);

// Bytes put into the page file in place: `bytes` over [at, at + length), leaving out the
// blocks that already hold them (`before`, where known), so that moving zeros over zeros keeps
// a sparse file sparse; then its length set (unless -1) and the file flushed.
struct InPlace {
    const char *bytes = nullptr;
    const char *before = nullptr;  // what the file holds there now, or null
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t setLength = -1;
};
[[nodiscard]] int WriteInPlace(FileSystem &fs, int fd, const InPlace &write);

}  // namespace tallimor
