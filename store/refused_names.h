// The names a page file may not have: the temporary file's, ~~Tmp~~.Tmp, and the journals'.
#pragma once

#include "store/file_system.h"

#include <QString>

namespace tallimor {

inline const QString TempFileName = QStringLiteral("~~Tmp~~.Tmp");

// Whether `name` names the temporary file or a journal of the current directory, in any letter
// case, or leads there through links, or is another name of the temporary file.
bool IsTempFileName(FileSystem &fs, const QString &name);

}  // namespace tallimor
