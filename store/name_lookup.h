// Names looked up the way the user types them: without regard to letter case.
#pragma once

#include "store/file_system.h"

#include <QByteArray>
#include <QString>

namespace tallimor {

// A name as the user gave it, looked up without regard to letter case, component by
// component: an exact match first, otherwise the first entry (in byte order) whose name the
// program capitalises the same way (UpperCase: "straße" matches "STRASSE"); components not
// found stay as given. "/" separates directories. A name is bytes as the system takes them; a
// name holding a NUL character, or one that has no such bytes (it is not text the system's
// encoding can hold), is a bad file name (52). Entries whose names are not text in that
// encoding are never matched by letter case.
[[nodiscard]] QByteArray ResolveName(FileSystem &fs, const QString &name);
// The directory part of a path: "." for a bare name, "/" for a name at the root.
QByteArray DirectoryOf(const QByteArray &path);
// Where a path leads once the symbolic links it ends in are followed, whether or not a file is
// there yet; empty when that cannot be told.
[[nodiscard]] QByteArray FollowLinks(FileSystem &fs, QByteArray path);

}  // namespace tallimor
