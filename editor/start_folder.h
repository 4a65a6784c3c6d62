// The folder the program works in: where a page-file name typed without a folder is taken, and
// where the journals of page files are made.
#pragma once

#include "store/file_system.h"

#include <QString>

namespace tallimor {

// The desktop entry that a standard install puts into <prefix>/share/applications.
inline const QString DesktopEntryName = QStringLiteral("org.tallimor.Tallimor.desktop");

// Whether the folder holding the program is the bin folder of a standard install: the
// program's desktop entry lies in ../share/applications beside it.
bool IsInstalledBinFolder(const QString &programDirectory, FileSystem &fs = HostFileSystem());

// The program's own folder when its user can write there and it is not the bin folder of a
// standard install (a copy of the program in a folder of its own, a build tree); otherwise the
// documents folder plus "/Tallimor". Being writable alone does not decide it: to root every
// folder is writable, /usr/bin included.
QString PageFolder(const QString &programDirectory, const QString &documentsDirectory,
                   FileSystem &fs = HostFileSystem());

// Creates the folder, and every missing folder above it; nothing when it is already a folder.
// Empty on success, otherwise the reason it failed.
QString MakeFolder(const QString &path, FileSystem &fs = HostFileSystem());

}  // namespace tallimor
