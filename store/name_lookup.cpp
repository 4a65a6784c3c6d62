// Names looked up the way the user types them: without regard to letter case.
#include "store/name_lookup.h"

#include "conversions/conversions.h"
#include "store/file_error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tallimor {

namespace {

// Whether a name's bytes are text in the system's encoding: they come back the same from the
// text they stand for. Other bytes decode to stand-ins (U+FFFD) that two names can share.
bool IsTextName(const QByteArray &bytes)
{
    const QString text = QFile::decodeName(bytes);
    return !text.contains(QChar::ReplacementCharacter) && QFile::encodeName(text) == bytes;
}

}  // namespace

QByteArray DirectoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.left(slash);
}

QByteArray ResolveName(FileSystem &fs, const QString &name)
{
    const QByteArray given = QFile::encodeName(name);
    // The host ends a name at its first NUL, so such a name would reach another file.
    if (given.contains('\0'))
        throw FileError(FileErrors::BadFileName, name, EINVAL);
    // A name that is not text in the system's encoding came here with stand-ins for the bytes
    // it had, and would reach another file.
    if (!IsTextName(given) || QFile::decodeName(given) != name)
        throw FileError(FileErrors::BadFileName, name, EILSEQ, FileFault::NameNotText);
    const QList<QByteArray> parts = given.split('/');
    QByteArray resolved;
    bool found = true;  // once a component is missing, the rest stay as given
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (i > 0)
            resolved += '/';
        if (!found || part.isEmpty() || part == "." || part == "..") {
            resolved += part;
            continue;
        }
        FileStatus status;
        if (fs.Stat(resolved + part, &status) == 0) {
            resolved += part;
            continue;
        }
        std::vector<QByteArray> names;
        if (fs.ListDirectory(resolved.isEmpty() ? QByteArray(".") : resolved, &names) != 0) {
            found = false;
            resolved += part;
            continue;
        }
        std::sort(names.begin(), names.end());
        auto match = std::find(names.begin(), names.end(), part);
        if (match == names.end()) {
            const QString capitalised = UpperCase(QFile::decodeName(part));
            match = std::find_if(names.begin(), names.end(), [&](const QByteArray &entry) {
                return IsTextName(entry) && UpperCase(QFile::decodeName(entry)) == capitalised;
            });
        }
        if (match == names.end()) {
            found = false;
            resolved += part;
        } else {
            resolved += *match;
        }
    }
    return resolved;
}

QByteArray FollowLinks(FileSystem &fs, QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        QByteArray target;
        const int r = fs.ReadLink(path, &target);
        if (r == -EINVAL || r == -ENOENT)
            return path;
        if (r < 0 || target.isEmpty())
            return {};
        path = target.startsWith('/') ? target : DirectoryOf(path) + '/' + target;
    }
    return {};
}

}  // namespace tallimor
