// The file system a page file lies on, as the mount holding it tells.
#include "store/media.h"

#include <QFile>
#include <QList>

#include <sys/sysmacros.h>

namespace tallimor {

QByteArray MountTypeIn(const QByteArray &mountTable, std::uint64_t device)
{
    // Each line: id, parent, major:minor, root, mount point, options, optional fields ended by
    // "-", then the type, the source and the super block's options.
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray &line : mountTable.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != wanted)
            continue;
        const qsizetype dash = fields.indexOf("-", 6);
        if (dash > 0 && dash + 1 < fields.size())
            return fields[dash + 1];
    }
    return QByteArray();
}

QByteArray MountTypeOf(std::uint64_t device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return QByteArray();
    return MountTypeIn(table.readAll(), device);
}

bool WritesGoAstray(const QByteArray &mountType)
{
    return mountType == "fuse.fusefat" || mountType == "fusefat";
}

}  // namespace tallimor
