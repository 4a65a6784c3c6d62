// A change of a page file: new bytes from an offset on, and its length afterwards. What the
// editor asks of the file layer.
#pragma once

#include <cstdint>

namespace tallimor {

struct PageChange {
    std::int64_t offset = 0;
    std::int64_t length = 0;      // how many bytes are written at offset
    const char *data = nullptr;   // the bytes; null when they are the page file's own, at `from`
    std::int64_t from = 0;        // (from >= offset: the bytes move towards the start)
    std::int64_t newLength = -1;  // -1: the old length, or offset + length when that is more
    // The length of a page, where the change may be a cut of less than a page at the end:
    // whatever a power cut leaves of such a cut holds the same pages, so it needs no journal. 0
    // where that does not apply.
    std::int64_t pageBytes = 0;
};

}  // namespace tallimor
