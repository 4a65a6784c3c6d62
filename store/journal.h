// Changing a page file in place, safely: every change is written to a journal and flushed before
// the page file is touched, so that a change cut short by a crash or a power cut is finished
// from the journal the next time the file is opened, and the file is always either as it was
// before the change or as it is after it. The page file itself is never replaced: it keeps its
// owner, group, mode, ACLs, extended attributes, hard links and the links that lead to it.
#pragma once

#include "store/file_layer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tallimor {

// New bytes for the page file from `offset` on, and the file's length afterwards.
struct PageChange {
    std::int64_t offset = 0;
    std::int64_t length = 0;      // how many bytes are written at offset
    const char *data = nullptr;   // the bytes; null when they are the page file's own, at `from`
    std::int64_t from = 0;        // (from >= offset: the bytes move towards the start)
    std::int64_t newLength = -1;  // -1: the old length, or offset + length when that is more
};

// The journal of the page file of `page`, a name in the program's folder made from the file's
// device and inode, so that running copies changing different page files never share one.
QByteArray JournalPath(const FileStatus &page);
// Whether the last part of a name is a journal's, in any letter case.
bool IsJournalName(const QString &name);

// What the journal at a path holds for the page file of `page`.
enum class JournalState {
    None,     // no journal there, or one the program did not make
    Retired,  // its change was finished, or never touched the page file
    Whole,    // a change the page file may not have yet: opening the file finishes it
    Foreign,  // a whole journal of another file, which once had that device and inode
};
// Reads it without changing anything: the export's look at a page file it must not show half
// changed.
JournalState InspectJournal(FileSystem &fs, const QByteArray &path, const FileStatus &page);

// The journal of one open page file, which the program holds open and locked. It is made when
// the first change comes and kept for the next ones; Close removes it.
class Journal {
public:
    // `folder` is the program's folder as the user knows it, to name the journal in messages.
    Journal(FileSystem &fs, const FileStatus &page, QString pageName, QString folder);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Finishes a change that a run which ended in the middle of it left in the journal: a whole
    // journal is played into the page file (open as pageFd and locked), flushed, and retired. A
    // journal that is not whole never touched the page file and is retired. One of another file
    // is never played.
    void Recover(int pageFd);

    // Makes one change, all of it or none of it: the journal is written and flushed (and its
    // folder when the journal is new), the new bytes go into the page file through pageFd, its
    // length is set and it is flushed; then the journal is retired. When it returns, the change
    // is on disk. A failure before the page file was touched leaves it as it was. A failure
    // while it is written puts back what was there before where that is small enough to have
    // been kept (ChangeFailed); otherwise the change stays in the journal, to be finished when
    // the file is opened again, and ChangeUnfinished comes out.
    void Commit(int pageFd, const PageChange &asked);

    // Removes the journal, unless it holds a change still to finish.
    void Close();

    // The journal's name as the user is told it.
    QString DisplayName() const;

    struct Header;
    // What the journal open as fd holds for the page file of `page`; `error` is set when it
    // could not be read.
    static JournalState Inspect(FileSystem &fs, int fd, const FileStatus &page, int *error);

private:
    static JournalState StateOf(FileSystem &fs, int fd, const FileStatus &page, Header *header, int *error);
    void Create();
    void WriteJournal(int pageFd, const Header &header, const PageChange &change);
    void Play(int pageFd, const Header &header);
    void Retire(bool durably);
    [[noreturn]] void Fail(int hostError, const QString &what) const;

    FileSystem &fs_;
    FileStatus page_;
    QByteArray path_;
    QString pageName_;
    QString folder_;
    int fd_ = -1;
    FileStatus status_;
    bool created_ = false;  // made by this run, not flushed into its folder yet
    bool pending_ = false;  // holds a whole change the page file may lack
    std::uint64_t sequence_ = 0;
};

// A change the page file got only in part: it is kept in the journal and finished when the file
// is opened again. Nothing more is written to the file until then.
class ChangeUnfinished : public FileError {
public:
    using FileError::FileError;
};

}  // namespace tallimor
