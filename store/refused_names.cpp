// The names a page file may not have.
#include "store/refused_names.h"

#include "store/journal_place.h"
#include "store/lock_file.h"
#include "store/name_lookup.h"

#include <QFile>

namespace tallimor {

namespace {

QByteArray TempPath()
{
    return QFile::encodeName(TempFileName);
}

// Whether the name's last part is the temporary file's or a journal's, in any letter case, and
// its directory part leads to the current directory ("./", its full path, ...).
bool NamedLikeTempFile(FileSystem &fs, const QString &name)
{
    if (IsJournalName(name) || IsLockFileName(name))
        return true;  // a journal, one kept aside, or a lock file, wherever it lies
    const qsizetype slash = name.lastIndexOf(u'/');
    if (name.mid(slash + 1).compare(TempFileName, Qt::CaseInsensitive) != 0)
        return false;
    if (slash < 0)
        return true;
    const QString directory = slash == 0 ? QStringLiteral("/") : name.left(slash);
    FileStatus named;
    FileStatus current;
    return fs.Stat(ResolveName(fs, directory), &named) == 0 && fs.Stat(".", &current) == 0 &&
           SameFile(named, current);
}

}  // namespace

bool IsTempFileName(FileSystem &fs, const QString &name)
{
    if (NamedLikeTempFile(fs, name))
        return true;
    // A link that leads there, whether the temporary file is there now or not.
    const QByteArray path = FollowLinks(fs, ResolveName(fs, name));
    if (path.isEmpty())
        return false;
    if (NamedLikeTempFile(fs, QFile::decodeName(path)))
        return true;
    // Another name of the temporary file itself, such as a hard link.
    FileStatus named;
    FileStatus temp;
    return fs.Stat(path, &named) == 0 && fs.Lstat(TempPath(), &temp) == 0 && temp.isRegular &&
           SameFile(named, temp);
}

}  // namespace tallimor
