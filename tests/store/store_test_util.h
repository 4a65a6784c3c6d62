// Small helpers shared by the store tests.
#pragma once

#include "store/file_layer.h"
#include "store/page_record.h"

#include <QFile>
#include <QString>

#include <cstdint>

namespace tallimor::testing {

// Opens a page file the way the editor does, under the lowest free handle number.
inline std::int16_t OpenPageFile(FileLayer &files, const QString &name)
{
    const std::int16_t handle = files.FreeHandle();
    files.Open(handle, name, ModeRandom, RecordLength);
    return handle;
}

// The error number a call throws, or 0 when it does not throw.
template <typename Call>
std::int16_t ErrorOf(Call &&call)
{
    try {
        call();
    } catch (const FileError &error) {
        return error.Number();
    }
    return 0;
}

// The kind of failure a call throws; Failed too when it does not throw, so compare with
// another kind.
template <typename Call>
FileErrorKind KindOf(Call &&call)
{
    try {
        call();
    } catch (const FileError &error) {
        return error.Kind();
    }
    return FileErrorKind::Failed;
}

// The status of the file at a path, as the program sees it.
inline FileStatus StatusOf(const QString &path)
{
    FileStatus status;
    static_cast<void>(HostFileSystem().Stat(QFile::encodeName(path), &status));
    return status;
}

// The journal of a page file, beside it and named after it.
inline QString JournalOf(const QString &pageName)
{
    return QStringLiteral(".~~Jnl~~.") + pageName;
}

}  // namespace tallimor::testing
