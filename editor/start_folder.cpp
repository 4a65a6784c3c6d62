#include "editor/start_folder.h"

#include "store/file_layer.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

namespace tallimor {

namespace {

constexpr std::uint32_t NewFolderPermissions = 0777;  // less the user's umask

// What a mkdir of `path` that has just failed with `error` comes to: 0 when a folder has that
// name after all, EEXIST when something else has it, otherwise the error.
int FolderOutcome(FileSystem &fs, const QByteArray &path, int error)
{
    if (error != EEXIST)
        return error;
    FileStatus status;
    if (const int failed = fs.Stat(path, &status))
        return -failed;
    return status.isDirectory ? 0 : EEXIST;
}

// 0 on success, otherwise the errno of the step that failed (see FolderOutcome).
int MakeFolderAt(FileSystem &fs, const QByteArray &path)
{
    const int made = fs.MakeDirectory(path, NewFolderPermissions);
    if (made == 0)
        return 0;
    const QByteArray parent = DirectoryOf(path);
    if (made != -ENOENT || parent == path || parent == "." || parent == "/")
        return FolderOutcome(fs, path, -made);
    if (const int parentError = MakeFolderAt(fs, parent))
        return parentError;
    const int again = fs.MakeDirectory(path, NewFolderPermissions);
    return again == 0 ? 0 : FolderOutcome(fs, path, -again);
}

}  // namespace

bool IsInstalledBinFolder(const QString &programDirectory, FileSystem &fs)
{
    const QByteArray entry =
        QFile::encodeName(programDirectory + QStringLiteral("/../share/applications/") + DesktopEntryName);
    FileStatus status;
    return fs.Stat(entry, &status) == 0 && status.isRegular;
}

QString PageFolder(const QString &programDirectory, const QString &documentsDirectory, FileSystem &fs)
{
    const bool writable = fs.Access(QFile::encodeName(programDirectory), W_OK | X_OK) == 0;
    if (writable && !IsInstalledBinFolder(programDirectory, fs))
        return programDirectory;
    return documentsDirectory + QStringLiteral("/Tallimor");
}

QString MakeFolder(const QString &path, FileSystem &fs)
{
    const int error = MakeFolderAt(fs, QFile::encodeName(path));
    if (error == EEXIST)
        return QStringLiteral("something that is not a folder has that name");
    return error == 0 ? QString() : qt_error_string(error);
}

}  // namespace tallimor
