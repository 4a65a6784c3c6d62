// Files opened under handle numbers, the way the page editor uses them, over a FileSystem.
// Every failure is thrown as a FileError carrying its number.
#pragma once

#include "store/change_progress.h"
#include "store/file_error.h"
#include "store/file_system.h"
#include "store/name_lookup.h"
#include "store/page_change.h"
#include "store/recovery.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace tallimor {

class Journal;

// Open modes. The page editor opens every file in ModeRandom; the other four are kept because
// the guarded open takes any of the five, as its callers and tests rely on, not because the
// program uses them.
enum OpenMode : std::int16_t {
    ModeOutput = 1,  // sequential writing from the start; an existing file is emptied
    ModeInput = 2,   // sequential reading; the file must exist
    ModeAppend = 3,  // sequential writing after the contents
    ModeRandom = 4,  // fixed-length records by record number
    ModeBinary = 5,  // bytes at any position
};

// Handle numbers run from 1 to this.
inline constexpr std::int16_t MaxHandle = 255;

class FileLayer {
public:
    explicit FileLayer(FileSystem &fs = HostFileSystem());
    ~FileLayer();
    FileLayer(const FileLayer &) = delete;
    FileLayer &operator=(const FileLayer &) = delete;

    FileSystem &System() { return fs_; }
    // Told now and then how far a change that takes long has come: the bytes done so far and
    // in all. It is first told once a change has run for about a second, then about ten times a
    // second until the change ends; a change that ends sooner tells nothing. It may let the
    // window paint, but must not start another change.
    void SetChangeProgress(ChangeProgress progress) { progress_ = std::move(progress); }
    // A seam for tests: the clock the journals of files opened from now on time progress by.
    void SetProgressClock(ProgressClock clock) { clock_ = std::move(clock); }
    // The current folder as the user knows it, where journals are made: named in messages.
    void SetFolderName(const QString &folder) { folderName_ = folder; }

    // The lowest positive handle number that no open file uses; error 67 when none is left.
    [[nodiscard]] std::int16_t FreeHandle() const;
    bool IsOpen(std::int16_t handle) const;
    int OpenCount() const;

    // Whether a plain file of that name exists, reached directly or through links. A name that
    // leads to anything else (a folder, a pipe, a device, a socket, a link to nothing) cannot
    // be a page file: 75, with the reason. Raises 76 for a missing directory in the name, and
    // the host's other failures by their numbers.
    [[nodiscard]] bool Exists(const QString &name);

    // Opens `name` under `handle` (which must be free) in a mode from 1 to 5. Only a plain file
    // is opened: anything else is 75, as for Exists, and a missing file is never created at the
    // far end of a link. ModeRandom and ModeBinary take an exclusive lock; a file another
    // program holds is 55. Such a file has a journal (beside it, or in the current folder where
    // its own folder takes no new file), and a change that a run which ended early left in one
    // is finished first where it fits the file's bytes. A file the open creates is on disk,
    // with its name, when it returns.
    // Records are read and written by their byte offsets, so `recordLength` is not kept.
    void Open(std::int16_t handle, const QString &name, std::int16_t mode, std::int16_t recordLength);
    // What the open of the file under `handle` did with a journal that did not fit the file (kept
    // aside, or could not be), for the user to be told, once; Nothing when there is nothing.
    Recovery TakeRecovery(std::int16_t handle);
    // Rewrites the lock file of every open file that has one, where it is due (`force`: at once).
    // The layer above calls it at least every RefreshSeconds (store/lock_file.h) while a file is
    // open; a change calls it too, and a long one as it goes.
    void RefreshLocks(bool force = false);
    // Raises 55, naming who holds it, when a copy of the program on this machine or another has
    // the page file `name` open by its lock file: for a program that writes a page file by other
    // ways than Open, which must leave an open one alone. Open takes the lock file itself.
    void CheckNotOpenElsewhere(const QString &name);
    // Closes the file; its journal is retired for good and removed.
    void Close(std::int16_t handle);
    void CloseAll();
    // Closes every open file but those under the handle numbers in `kept`. A failure is raised
    // once all the others are closed.
    void CloseAllBut(std::initializer_list<std::int16_t> kept);

    // Byte access to an open file. A read that finds fewer bytes than asked is error 62.
    [[nodiscard]] std::int64_t Length(std::int16_t handle);
    void ReadAt(std::int16_t handle, char *data, std::int64_t length, std::int64_t offset);
    // The one way a file open under a lock is changed: in place, through the descriptor held,
    // under its journal, all of it or nothing, and on disk when it returns (see Journal). The
    // change is made only while the file's name still leads to it (a FileError of the kind
    // NoLongerNamed otherwise), and that kind also tells when the name was taken from it while it
    // was changed.
    void Change(std::int16_t handle, const PageChange &change);
    // A change too large for one step of the journal, made as one all the same: its pages are
    // written past the file's end first, and are part of the file only once EndStaged returns; a
    // crash before leaves the file as it was (see Journal::BeginStaged). BeginStaged gives where
    // the pages go: where the file's whole pages end (over a tail shorter than a page).
    [[nodiscard]] std::int64_t BeginStaged(std::int16_t handle);
    void WriteStaged(std::int16_t handle, const char *data, std::int64_t length, std::int64_t offset);
    // Makes the `stagedBytes` written from BeginStaged's place on part of the file: after its
    // pages, or (`replace`) as all of it, the old pages gone.
    void EndStaged(std::int16_t handle, bool replace, std::int64_t stagedBytes);
    // Takes the staged pages off again, and puts back the tail they were written over; nothing
    // where none are staged.
    void AbandonStaged(std::int16_t handle);
    // The name the file was opened under, as given, and as found on disk.
    QString NameOf(std::int16_t handle) const;
    QByteArray PathOf(std::int16_t handle) const;

    void Remove(const QString &name);
    // Removes the file open under `handle` by the name it was opened under, then closes it.
    // The name is removed only while it still leads to that very file, a plain one: a file
    // another program has put in its place, or has renamed elsewhere, is left alone (75). The
    // file is closed whatever happens.
    void RemoveOpen(std::int16_t handle);

    [[nodiscard]] FileStatus StatusOf(std::int16_t handle);
    // Whether the name the file was opened under still leads to it.
    [[nodiscard]] bool StillNamed(std::int16_t handle);

private:
    struct OpenFile;
    OpenFile &Get(std::int16_t handle) const;
    void CheckFreeHandle(std::int16_t handle) const;
    // Opens and, when asked, locks the file at path. Sets *created when the open made it.
    int OpenLocked(const QString &name, const QByteArray &path, const OpenOptions &options,
                   std::uint32_t permissions, bool lock, bool *created);
    // Closes a file's journal, then its descriptor; gives the close's result.
    int CloseFile(OpenFile &file);
    // A name that was not found: the file is missing (53) when its folder exists, otherwise the
    // path is (76), and a folder part that is the current folder, gone, is named.
    [[noreturn]] void FailMissing(const QString &name, const QByteArray &path);
    // Whether a relative path is taken in a current folder that has been removed.
    bool CurrentFolderGone(const QByteArray &path);

    FileSystem &fs_;
    std::map<std::int16_t, std::unique_ptr<OpenFile>> open_;
    QString folderName_;
    ChangeProgress progress_;
    ProgressClock clock_;
};

}  // namespace tallimor
