// A new, empty file of the program's own, made at exactly its name and locked.
#pragma once

#include "store/file_error.h"
#include "store/file_system.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>

namespace tallimor {

// Makes a new, empty file at exactly `path` (no lookup ignoring case), opened for reading and
// writing and locked, and gives its descriptor and status. The file is always one this call
// created, never reached through a link. What has the name already is cleared first: an entry
// that is not a plain file is removed itself, never what it leads to (NameInTheWay when it cannot
// be); a plain file that nobody holds locked, left by a run that ended early, is removed. A file
// that another running program holds is waited for up to `wait`, then left as it is: error 55.
[[nodiscard]] int CreateFreshFile(FileSystem &fs, const QByteArray &path, std::uint32_t permissions,
                                  std::chrono::milliseconds wait, FileStatus *created);

}  // namespace tallimor
