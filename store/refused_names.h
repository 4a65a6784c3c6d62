// The names a page file may not have: the temporary file's, ~~Tmp~~.Tmp, the journals' and the
// lock files'.
#pragma once

#include "store/file_system.h"

#include <QString>

namespace tallimor {

inline const QString TempFileName = QStringLiteral("~~Tmp~~.Tmp");

// Whether `name` names the temporary file of the current directory, or a journal or a lock file
// anywhere, in any letter case, or leads there through links, or is another name of the
// temporary file.
bool IsTempFileName(FileSystem &fs, const QString &name);

}  // namespace tallimor
