// How the store tells a failure: a FileError carrying its file error number, and the one place
// where the host's failures become those numbers.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace tallimor {

// File error numbers. Those with a text in the file-error box first, then ours.
namespace FileErrors {
inline constexpr std::int16_t BadFileName = 52;
inline constexpr std::int16_t BadFileMode = 54;
inline constexpr std::int16_t AlreadyOpen = 55;
inline constexpr std::int16_t DeviceIo = 57;
inline constexpr std::int16_t PastEndOfFile = 62;
inline constexpr std::int16_t BadFileNameOrNumber = 64;
inline constexpr std::int16_t DeviceUnavailable = 68;
inline constexpr std::int16_t DiskNotReady = 71;
inline constexpr std::int16_t PathNotFound = 76;
// Outside the box's table: the open explains them in a box of its own.
inline constexpr std::int16_t Overflow = 6;  // a count beyond what the program can hold
inline constexpr std::int16_t FileNotFound = 53;
inline constexpr std::int16_t DiskFull = 61;
inline constexpr std::int16_t BadRecordNumber = 63;
inline constexpr std::int16_t TooManyFiles = 67;
inline constexpr std::int16_t PermissionDenied = 70;
inline constexpr std::int16_t PathFileAccess = 75;  // also: a name that leads to no plain file
}  // namespace FileErrors

// What the store found beyond the number and the host's errno. The words for each are written
// above the store (store/messages), never where the failure is found.
enum class FileFault : std::uint8_t {
    None,           // the host's errno, or the number, says it all
    LinkToNothing,  // the name is a link that leads to no file
    IsFolder,       // the name leads to a folder, a pipe, a device, a socket or another
    IsPipe,         // thing that is not a plain file
    IsDevice,
    IsSocket,
    NotPlainFile,
    CurrentFolderGone,   // the folder the name is taken in was removed; Detail: that folder
    NameNotText,         // the name is not text in the system's encoding
    TooManyPages,        // more pages than a page file can have
    NotOpenForChange,    // the file is not open to be changed in place
    MovedAway,           // another program moved or replaced the file; it was left as it was
    MovedWhileChanged,   // ... while it was being changed; the change went into the file
    ChangedOrReplaced,   // another program changed or replaced it: not removed
    JournalNotMade,      // the journal (JournalName in JournalFolder) could not be made,
    JournalNotWritten,   // written (HostError says why)
    JournalNameTaken,    // its name is taken by a file Tallimor did not make
    JournalNameRefused,  // its name is taken by a file Tallimor may not use
    JournalUnreadable,   // it may hold a change the user may not read; Detail: its owner
    WritesGoAstray,      // it lies on a file system (Detail: its type) that puts writes in the
                         // wrong place: it is not opened to be changed
};

// Who has a page file open, as its lock file tells; empty names and 0 where it cannot be read.
struct LockHolder {
    QString user;
    QString host;
    std::int64_t pid = 0;
    std::int64_t since = 0;  // seconds since 1970
};

// What a failure means for the file.
enum class FileErrorKind : std::uint8_t {
    Failed,            // nothing was changed, or what was changed was put back
    NoLongerNamed,     // the name no longer leads to the open file: the program leaves it
    ChangeUnfinished,  // the change is in the journal, to be finished at the next open; the
                       // program leaves the file until then
};

// The one way the file layer reports a failure.
class FileError : public std::runtime_error {
public:
    FileError(std::int16_t number, QString fileName, int hostError = 0, FileFault fault = FileFault::None,
              QString detail = QString());
    std::int16_t Number() const { return number_; }
    const QString &FileName() const { return fileName_; }
    int HostError() const { return hostError_; }  // errno, 0 when none
    FileFault Fault() const { return fault_; }
    const QString &Detail() const { return detail_; }
    FileErrorKind Kind() const { return kind_; }
    // The journal the failure concerns, and its folder as the user knows it; empty for none.
    const QString &JournalName() const { return journalName_; }
    const QString &JournalFolder() const { return journalFolder_; }

    FileError &OfKind(FileErrorKind kind)
    {
        kind_ = kind;
        return *this;
    }
    // For a file open elsewhere (55): who holds it, where a lock file tells.
    const LockHolder *Holder() const { return holderKnown_ ? &holder_ : nullptr; }
    FileError &HeldBy(LockHolder holder)
    {
        holder_ = std::move(holder);
        holderKnown_ = true;
        return *this;
    }
    FileError &OfJournal(QString name, QString folder)
    {
        journalName_ = std::move(name);
        journalFolder_ = std::move(folder);
        return *this;
    }

private:
    std::int16_t number_;
    QString fileName_;
    int hostError_;
    FileFault fault_;
    QString detail_;
    FileErrorKind kind_ = FileErrorKind::Failed;
    QString journalName_;
    QString journalFolder_;
    LockHolder holder_;
    bool holderKnown_ = false;
};

// The one place where the host's failures (errno) become file error numbers.
[[nodiscard]] std::int16_t FileErrorNumber(int hostError);

}  // namespace tallimor
