// Where a page file's journal is, and whose it is: the names it may have, whether a file at such
// a name may be trusted, and making a new one.
#pragma once

#include "store/file_system.h"
#include "store/journal_record.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tallimor {

// Where the journal of a page file goes.
struct JournalPlaces {
    QByteArray beside;    // beside the page file, named after it
    QByteArray fallback;  // in the program's folder, named after the file, its device and inode
};
// `pagePath` is the page file's path as opened (links are followed to the file itself);
// `programFolder` the folder the program keeps its files in, null for none.
JournalPlaces PlacesOf(FileSystem &fs, const QByteArray &pagePath, const FileStatus &page,
                       const QByteArray &programFolder);
// Whether the last part of a name is a journal's or a journal kept aside, in any letter case.
bool IsJournalName(const QString &name);
// The name a journal is kept aside under, the `n`th try: in its folder, never longer than a name
// may be there.
QByteArray KeptAsideName(const QByteArray &journalPath, int n);

// A journal there may be of a page file, in the order they are looked at.
struct JournalCandidate {
    QByteArray path;
    // Beside the file, its own by its name: the content alone decides. Any other (in the program's
    // folder, or made through another name of the file) is the file's only where its record names
    // the file's device, inode and birth.
    bool beside = false;
};
// The one beside the file; the one in the program's folder its numbers name; every other journal
// in its folder, which may have been made through another name of the file, or before the file
// was renamed.
std::vector<JournalCandidate> Candidates(FileSystem &fs, const JournalPlaces &places);
// Whether a record was made for this very file (device, inode, and birth where it is recorded).
bool MadeFor(const JournalRecord &record, const FileStatus &page);

// Whether `user` may write the page file: its owner, root, a member of its group where the group
// may write it, anyone where everyone may.
bool MayWrite(FileSystem &fs, std::uint32_t user, const FileStatus &page);
// Whether a file found at a journal's name may be read and played as one: a plain file with one
// name, no special bits, made by someone who may write the page file, and readable or writable by
// nobody the page file is not (its group bits only with the page file's own group).
bool Trusted(FileSystem &fs, const FileStatus &journal, const FileStatus &page);

// What is at a journal's name.
struct JournalOpen {
    enum class Found { Opened, None, Untrusted, Failed } found = Found::None;
    int fd = -1;
    int error = 0;  // the host's reason, for Failed
    FileStatus status;
};
// Opens a trusted journal at `path`, never through a link. One with a second name is opened as
// well (status.links tells): it is read, never written but to finish the change it holds.
JournalOpen OpenJournal(FileSystem &fs, const QByteArray &path, OpenAccess access, const FileStatus &page);

// Makes a new journal at exactly `path`, never through a link and never over anything there,
// opened for reading and writing and locked, owned and readable as Trusted asks: the page file's
// group (or, where its maker cannot give it that group, no group bits) and the page file's read
// and write bits; made by root, the page file's owner's. Where the file system keeps no owners or
// modes (FAT), the journal as it stands is taken when it meets the trust rule. A journal that
// cannot be set up is taken away again. The host's reason, or 0.
[[nodiscard]] int MakeJournal(FileSystem &fs, const QByteArray &path, const FileStatus &page, int *fd,
                              FileStatus *made);

// Removes the file made at `path` (`made` its status, open as *fd) while the name still leads to
// it; where the medium removes no open file (an SMB share), closes *fd first (-1 then) and tries
// again. Whether the name is gone.
bool RemoveMade(FileSystem &fs, const QByteArray &path, const FileStatus &made, int *fd);

// The last part of a path, and a name in a folder.
QByteArray BaseName(const QByteArray &path);
QByteArray InFolder(const QByteArray &folder, const QByteArray &name);
// The folder a journal lies in, as the user knows it: a folder named from the program's folder
// (`programFolder`, as the user knows it) is told from there.
QString DisplayFolderOf(const QByteArray &path, const QString &programFolder);

}  // namespace tallimor
