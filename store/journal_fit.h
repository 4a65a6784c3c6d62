// Whether a journal's record was made for the bytes a page file holds now.
#pragma once

#include "store/file_system.h"
#include "store/journal_record.h"

struct XXH3_state_s;

namespace tallimor {

// How a record's change stands against the page file as it is.
enum class Fit {
    Made,        // every piece holds its new bytes, at the new length: only the rest may be left
    ToPlay,      // every piece holds its old or its new bytes, at one of the two lengths
    DoesNotFit,  // the file holds other bytes: it is not the file this change was made for
};

// Reads the pieces the record touches from the page file open as `pageFd` and, for a later step
// of a move, the bytes the earlier steps wrote. `*error` is the host's reason where the file could
// not be read (the fit is then DoesNotFit and means nothing).
Fit FitOf(FileSystem &fs, int pageFd, const JournalRecord &record, int *error);

// A digest of bytes taken in order, from memory or from a range of a page file: what the steps
// of a move have written so far.
class RunningDigest {
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest(const RunningDigest &) = delete;
    RunningDigest &operator=(const RunningDigest &) = delete;
    void Add(const char *data, std::int64_t length);
    // Takes in [start, end) of the file open as `fd`, of `fileLength` bytes, read in steps; the
    // host's reason, or 0.
    [[nodiscard]] int AddRange(FileSystem &fs, int fd, std::int64_t start, std::int64_t end,
                               std::int64_t fileLength);
    std::uint64_t Value() const;

private:
    XXH3_state_s *state_;
};

}  // namespace tallimor
