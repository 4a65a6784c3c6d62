#include "editor/start_folder.h"

#include "store/file_layer.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tallimor {

namespace {

// What a mkdir of `path` that has just failed with `error` comes to: 0 when a folder has that
// name after all, EEXIST when something else has it, otherwise the error.
int FolderOutcome(const QByteArray &path, int error)
{
    if (error != EEXIST)
        return error;
    struct stat status;
    if (::stat(path.constData(), &status) < 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : EEXIST;
}

// 0 on success, otherwise the errno of the step that failed (see FolderOutcome).
int MakeFolderAt(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    const QByteArray parent = DirectoryOf(path);
    if (error != ENOENT || parent == path || parent == "." || parent == "/")
        return FolderOutcome(path, error);
    if (const int parentError = MakeFolderAt(parent))
        return parentError;
    return ::mkdir(path.constData(), 0777) == 0 ? 0 : FolderOutcome(path, errno);
}

}  // namespace

bool IsInstalledBinFolder(const QString &programDirectory)
{
    const QByteArray entry =
        QFile::encodeName(programDirectory + QStringLiteral("/../share/applications/") + DesktopEntryName);
    struct stat status;
    return ::stat(entry.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

QString PageFolder(const QString &programDirectory, const QString &documentsDirectory)
{
    const bool writable = ::access(QFile::encodeName(programDirectory).constData(), W_OK | X_OK) == 0;
    if (writable && !IsInstalledBinFolder(programDirectory))
        return programDirectory;
    return documentsDirectory + QStringLiteral("/Tallimor");
}

QString MakeFolder(const QString &path)
{
    const int error = MakeFolderAt(QFile::encodeName(path));
    if (error == EEXIST)
        return QStringLiteral("something that is not a folder has that name");
    return error == 0 ? QString() : qt_error_string(error);
}

}  // namespace tallimor
