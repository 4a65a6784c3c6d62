// Where a page file's journal is, and whose it is.
#include "store/journal_place.h"

#include "store/access_rules.h"
#include "store/name_lookup.h"
#include "store/whole_io.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace tallimor {

namespace {

const QByteArray JournalPrefix = ".~~Jnl~~.";
const QByteArray KeptPrefix = "~~Jnl~~.";
// The longest name a folder takes on the file systems the program meets.
constexpr qsizetype LongestName = 255;

QByteArray Hex(std::uint64_t value)
{
    return QByteArray::number(static_cast<qulonglong>(value), 16);
}

// A name part too long to carry a prefix and a suffix, shortened to its digest.
QByteArray Fitted(const QByteArray &part, qsizetype room)
{
    return part.size() <= room ? part : Hex(Digest(part.constData(), part.size()));
}

// Whether the file system holds no owners or modes for this file (FAT, some network shares).
bool NotKept(int error)
{
    return error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

// Adds what `entry` grants to the list's entry of the same user or group, or the entry itself.
void Merge(AccessList *list, const AccessEntry &entry)
{
    for (AccessEntry &there : list->named) {
        if (there.group == entry.group && there.id == entry.id) {
            there.permissions |= entry.permissions;
            return;
        }
    }
    list->named.push_back(entry);
}

// Gives a journal that `owner` owns what the page file grants, read and write alike and nothing
// to run: its other bits; each of its entries as it is in effect (within its mask); the owning
// group's as that entry where the journal has the page file's group, else as a named group's; and
// the page file's owner, where another owns the journal, an entry of its own. `inherited`: the
// journal came with an access list of its folder's. Where the file system keeps no access lists,
// the mode alone: the page file's, without group bits unless the journal has its group.
int GiveAccess(FileSystem &fs, int fd, const FileStatus &page, std::uint32_t owner, bool groupGiven,
               bool inherited)
{
    const std::uint32_t mask = (page.permissions >> 3) & 6;
    AccessList list;
    list.extended = true;
    const std::uint32_t owningGroup = (page.access.extended ? page.access.owningGroup : 6) & mask;
    list.owningGroup = groupGiven ? owningGroup : 0;
    for (AccessEntry entry : page.access.named) {
        entry.permissions &= mask;
        Merge(&list, entry);
    }
    if (!groupGiven && owningGroup != 0)
        Merge(&list, {true, page.group, owningGroup});
    if (owner != page.owner)
        Merge(&list, {false, page.owner, 6});
    std::uint32_t granted = list.owningGroup;
    for (const AccessEntry &entry : list.named)
        granted |= entry.permissions;
    const std::uint32_t bare = page.permissions & (groupGiven ? 0666u : 0606u);
    int r = 0;
    if (!list.named.empty() || page.access.extended) {
        r = HostErrorOf(fs.SetAccess(fd, (page.permissions & 0606u) | (granted << 3), list));
        if (!NotKept(r))
            return r;
    } else if (inherited) {
        r = HostErrorOf(fs.SetAccess(fd, bare, AccessList()));
        if (!NotKept(r))
            return r;
    }
    r = HostErrorOf(fs.SetPermissions(fd, bare));
    return NotKept(r) ? 0 : r;
}

}  // namespace

bool RemoveMade(FileSystem &fs, const QByteArray &path, const FileStatus &made, int *fd)
{
    auto stillThere = [&] {
        FileStatus named;
        return made.inode != 0 && fs.Lstat(path, &named) == 0 && SameFile(named, made);
    };
    if (!stillThere())
        return false;
    if (fs.Remove(path) == 0)
        return true;
    if (*fd >= 0) {
        static_cast<void>(fs.Close(*fd));
        *fd = -1;
    }
    return stillThere() && fs.Remove(path) == 0;
}

QByteArray BaseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray InFolder(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty() || folder == ".")
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString DisplayFolderOf(const QByteArray &path, const QString &programFolder)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QString programs = programFolder.isEmpty() ? QStringLiteral("the program's folder") : programFolder;
    if (slash < 0)
        return programs;
    const QString folder = QFile::decodeName(slash == 0 ? QByteArray("/") : path.left(slash));
    if (!path.startsWith('/') && !programFolder.isEmpty())
        return programFolder.endsWith(u'/') ? programFolder + folder : programFolder + u'/' + folder;
    return folder;
}

JournalPlaces PlacesOf(FileSystem &fs, const QByteArray &pagePath, const FileStatus &page,
                       const QByteArray &programFolder)
{
    QByteArray itself = FollowLinks(fs, pagePath);
    if (itself.isEmpty())
        itself = pagePath;  // where the links lead cannot be told: the name as given
    // A journal's name must fit where a page file's name did.
    const QByteArray base = Fitted(BaseName(itself), LongestName - JournalPrefix.size());
    JournalPlaces places;
    const QByteArray folder = itself.contains('/') ? DirectoryOf(itself) : QByteArray();
    places.beside = InFolder(folder, JournalPrefix + base);
    if (!programFolder.isNull()) {
        const QByteArray name = (JournalPrefix + base + '.').left(200);
        places.fallback = InFolder(programFolder, name + Hex(page.device) + '-' + Hex(page.inode));
    }
    return places;
}

bool IsJournalName(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    return last.startsWith(QString::fromLatin1(JournalPrefix), Qt::CaseInsensitive) ||
           last.startsWith(QString::fromLatin1(KeptPrefix), Qt::CaseInsensitive);
}

QByteArray KeptAsideName(const QByteArray &journalPath, int n)
{
    const QByteArray suffix = ".kept-" + QByteArray::number(n);
    QByteArray base = BaseName(journalPath);
    if (base.startsWith(JournalPrefix))
        base = base.mid(JournalPrefix.size());
    const QByteArray folder = journalPath.contains('/') ? DirectoryOf(journalPath) : QByteArray();
    return InFolder(folder,
                    KeptPrefix + Fitted(base, LongestName - KeptPrefix.size() - suffix.size()) + suffix);
}

std::vector<JournalCandidate> Candidates(FileSystem &fs, const JournalPlaces &places)
{
    std::vector<JournalCandidate> found{{places.beside, true}};
    if (!places.fallback.isEmpty())
        found.push_back({places.fallback, false});
    {
        // Another name of the file in the same folder, or the name it had before it was renamed,
        // keeps its journal beside that name.
        const QByteArray folder = places.beside.contains('/') ? DirectoryOf(places.beside) : QByteArray(".");
        std::vector<QByteArray> names;
        if (fs.ListDirectory(folder, &names) == 0) {
            std::sort(names.begin(), names.end());
            for (const QByteArray &name : names) {
                const QByteArray path = InFolder(folder, name);
                if (name.startsWith(JournalPrefix) && path != places.beside && path != places.fallback)
                    found.push_back({path, false});
            }
        }
    }
    return found;
}

bool MadeFor(const JournalRecord &record, const FileStatus &page)
{
    const bool born =
        !record.birthKnown || !page.birthKnown ||
        (record.birthSeconds == page.birthSeconds && record.birthNanoseconds == page.birthNanoseconds);
    return record.device == page.device && record.inode == page.inode && born;
}

bool MayWrite(FileSystem &fs, std::uint32_t user, const FileStatus &page)
{
    return user == page.owner || Grants(fs, user, page, WriteAccess);
}

bool Trusted(FileSystem &fs, const FileStatus &journal, const FileStatus &page)
{
    return journal.kind == FileKind::Regular && journal.links == 1 && (journal.permissions & 07000) == 0 &&
           GrantsNoMore(journal, page) && MayWrite(fs, journal.owner, page);
}

JournalOpen OpenJournal(FileSystem &fs, const QByteArray &path, OpenAccess access, const FileStatus &page)
{
    JournalOpen open;
    FileStatus entry;
    if (const int r = fs.Lstat(path, &entry); r < 0) {
        open.found = r == -ENOENT ? JournalOpen::Found::None : JournalOpen::Found::Failed;
        open.error = HostErrorOf(r);
        return open;
    }
    open.found = JournalOpen::Found::Untrusted;
    if (entry.kind != FileKind::Regular)
        return open;  // a link, a folder, a pipe at the journal's name
    OpenOptions options;
    options.access = access;
    options.noFollow = true;
    const int fd = fs.Open(path, options, 0);
    if (fd == -ELOOP)
        return open;  // a link put at the journal's name since
    if (fd == -ENOENT) {
        open.found = JournalOpen::Found::None;
        return open;
    }
    if (fd < 0) {
        open.found = JournalOpen::Found::Failed;
        open.error = HostErrorOf(fd);
        return open;
    }
    const int r = fs.StatOpen(fd, &open.status);
    // A second name (a copy of the folder made by links) makes it no less the journal it was.
    FileStatus named = open.status;
    named.links = 1;
    if (r == 0 && Trusted(fs, named, page)) {
        open.found = JournalOpen::Found::Opened;
        open.fd = fd;
        return open;
    }
    if (r < 0) {
        open.found = JournalOpen::Found::Failed;
        open.error = HostErrorOf(r);
    }
    static_cast<void>(fs.Close(fd));  // only looked at
    return open;
}

int MakeJournal(FileSystem &fs, const QByteArray &path, const FileStatus &page, int *fd, FileStatus *made)
{
    *fd = -1;
    OpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    const int opened = fs.Open(path, options, 0600);
    if (opened < 0)
        return HostErrorOf(opened);
    int error = HostErrorOf(fs.StatOpen(opened, made));
    if (error == 0)
        error = HostErrorOf(fs.Lock(opened));
    if (error == 0) {
        // Whoever may write the page file may finish its change, and nobody else may read it: the
        // page file's group and access list (GiveAccess).
        const std::uint32_t owner = fs.EffectiveUser() == 0 ? page.owner : made->owner;
        bool groupGiven = made->group == page.group && made->owner == owner;
        if (!groupGiven) {
            const int r = HostErrorOf(fs.SetOwner(opened, owner, page.group));
            groupGiven = r == 0;
            if (r != 0 && !NotKept(r))
                error = r;
        }
        if (error == 0)
            error = GiveAccess(fs, opened, page, groupGiven ? owner : made->owner, groupGiven,
                               made->access.extended);
        if (error == 0)
            error = HostErrorOf(fs.StatOpen(opened, made));
        if (error == 0 && !Trusted(fs, *made, page))
            error = EPERM;  // a file system that keeps modes of its own, wider than the page file's
    }
    if (error != 0) {
        // Made just now and empty: taken away again, while the name still leads to it. A share
        // that removes no file while it is open (SMB) has it removed once it is closed: an empty
        // file left at the name would be taken for one Tallimor did not make.
        int held = opened;
        static_cast<void>(RemoveMade(fs, path, *made, &held));
        if (held >= 0)
            static_cast<void>(fs.Close(held));
        return error;
    }
    *fd = opened;
    return 0;
}

}  // namespace tallimor
