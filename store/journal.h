// Changing a page file in place, safely, under a journal that whoever opens the file next finds
// and checks against the file's bytes before playing it.
//
// What the journal promises, and what it takes for granted of the disk:
//  1. The page file is never replaced: it is written in place through the descriptor the program
//     holds open and locked, so it keeps its owner, group, mode, access lists, attributes, hard
//     links and the links that lead to it.
//  2. Every change is written whole to the journal and flushed before the page file is touched
//     (a change that only cuts the file too), and a new journal's name is flushed into its
//     folder first; so a page file the change tore always has a whole journal, and the journal of
//     an earlier change is retired for good by the flush of the next one.
//  3. The journal lies beside the page file, named after it (`.~~Jnl~~.NAME`), so that any copy
//     of the program, run by anyone who may change the file, from any folder, finds it. Only
//     where that folder takes no new file does it lie in the program's folder instead, named
//     after the file and its device and inode (`.~~Jnl~~.NAME.DEV-INODE`). Openers and the export
//     look in both places.
//  4. A journal records, for every piece of the page file the change touches (512-byte blocks,
//     split where the written bytes end and the cut begins), a digest of what the piece held
//     before and of what it holds after, besides the new bytes, the lengths before and after, and
//     a checksum of all of it. A disk writes a 512-byte sector whole: after a power cut each piece
//     holds its old or its new bytes, and the file has its old or its new length; a cut may also
//     leave zeros where it was to cut, before the new length is there.
//  5. A whole journal is played only into a file that holds, in every piece, its old or its new
//     bytes, at one of its two lengths: the bytes it was made for. A small change (a page) also
//     keeps the old bytes of its blocks, so that a piece a failing write stopped part way through
//     is known byte by byte, and a change that lengthens the file accepts a length between the
//     two. Device, inode and birth time are recorded as hints and decide nothing. A journal that
//     does not fit is never played nor deleted: it is kept aside under a name that says so, and
//     the user is told.
//  6. A journal is trusted only when no one who cannot write the page file could have written it:
//     a plain file with one link, owned by the page file's owner, the user or root, with write
//     bits no wider than the page file's. Anything else at a journal's name is never read, played
//     or deleted, and a change that would need that name is refused.
//  7. A deletion moves its pages in steps of at most StepBytes, each a change of its own that
//     also records the rest of the move; the journal has two slots, each step writing the one the
//     last step did not, so that a step whose journal a crash tore leaves the last step's, from
//     which an open finishes the deletion. A journal stays a few MiB whatever the file's size.
//  8. When a change returns, it is on disk: the page file is flushed. A change that fails part way
//     puts back what the file held, flushes it and retires its journal for good; where it cannot,
//     the change stays in the journal, ChangeUnfinished comes out, and the next open finishes it.
#pragma once

#include "store/file_layer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tallimor {

// New bytes for the page file from `offset` on, and the file's length afterwards.
struct PageChange {
    std::int64_t offset = 0;
    std::int64_t length = 0;      // how many bytes are written at offset
    const char *data = nullptr;   // the bytes; null when they are the page file's own, at `from`
    std::int64_t from = 0;        // (from >= offset: the bytes move towards the start)
    std::int64_t newLength = -1;  // -1: the old length, or offset + length when that is more
    // The length of a page, where the change may be a cut of no more than an incomplete page at
    // the end: whatever a power cut leaves of such a cut holds the same pages, so it needs no
    // journal. 0 where that does not apply.
    std::int64_t pageBytes = 0;
};

// The largest step of a change; a move of more bytes goes in steps of this size.
inline constexpr std::int64_t StepBytes = 4 << 20;

// Where the journal of a page file goes, and where an opener looks for one.
struct JournalPlaces {
    QByteArray beside;    // beside the page file, named after it
    QByteArray fallback;  // in the program's folder, named after the file, its device and inode
    QByteArray fallbackFolder;
    QByteArray fallbackPrefix;  // the names a fallback journal of this file may have begun with
};
// `pagePath` is the page file's path as opened (links are followed to the file itself);
// `programFolder` the folder the program keeps its files in, empty for none.
JournalPlaces PlacesOf(FileSystem &fs, const QByteArray &pagePath, const FileStatus &page,
                       const QByteArray &programFolder);
// Whether the last part of a name is a journal's or a journal kept aside, in any letter case.
bool IsJournalName(const QString &name);

// What an opener found in a page file's journal and did with it.
struct Recovery {
    QString notice;  // for the user, when a journal was kept aside; empty otherwise
};

// What a reader that must not change anything makes of a page file's journal: the export's.
class PendingChange {
public:
    enum class Found {
        None,        // nothing to play: the file is as its last change left it
        Waiting,     // a change cut short that fits the file: read the file as it leaves it
        DoesNotFit,  // a change made for other bytes: the file is read as it is
    };
    // Looks in both places; `pageFd` is the page file open to read. Gives the host's error, 0
    // when the journal was looked at.
    [[nodiscard]] int Look(FileSystem &fs, int pageFd, const JournalPlaces &places);
    Found Result() const { return found_; }
    QString JournalName() const { return name_; }
    // The file's length once the change is made.
    std::int64_t Length() const { return length_; }
    // Bytes [offset, offset + length) of the file as the change leaves it; the host's error, or 0.
    [[nodiscard]] int Read(FileSystem &fs, int pageFd, char *data, std::int64_t length,
                           std::int64_t offset) const;

    struct Slot;

private:
    Found found_ = Found::None;
    QString name_;
    std::int64_t length_ = 0;
    std::int64_t fileLength_ = 0;  // the page file's, as looked at
    std::shared_ptr<const Slot> slot_;
};

// The journal of one open page file, which the program holds open and locked once it has one.
class Journal {
public:
    // `pageName` is the page file's name as the user gave it; `folderName` the program's folder
    // as the user knows it, to name a journal there in messages.
    Journal(FileSystem &fs, const FileStatus &page, JournalPlaces places, QString pageName,
            QString folderName);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Finishes a change that a run which ended in the middle of it left in a journal of the page
    // file (open as pageFd and locked), in either place, where it fits the file's bytes: played,
    // flushed, and retired. One that does not fit is kept aside and told of.
    Recovery Recover(int pageFd);

    // Makes one change, all of it or none of it, and has it on disk when it returns (see the
    // list above). A failure before the page file was touched leaves it as it was; one while it
    // is written puts back what it held (the FileError comes out); where that cannot be done,
    // ChangeUnfinished. `progress` is told how far a long change has come.
    void Commit(int pageFd, const PageChange &change, const FileLayer::ChangeProgress &progress = {});

    // Removes the journal, unless it holds a change still to finish or is not the user's own.
    void Close();

    // The journal's name, and its folder as the user knows it.
    QString DisplayName() const;
    QString DisplayFolder() const;

    // How the journal stands.
    enum class State {
        None,     // no journal file held yet
        Retired,  // held, holding nothing to play
        Pending,  // holds a change the page file may lack: nothing more is written until the
                  // file is opened again and the change finished
        Blocked,  // its name is taken by a file the program must not use; changes are refused
    };
    State CurrentState() const { return state_; }

    struct Step;

private:
    // A step of a change of the page file at `oldLength` bytes, with the file's numbers as hints.
    Step NewStep(std::int64_t oldLength) const;
    void Adopt(int fd, const QByteArray &path, const FileStatus &status);
    void EnsureJournal();
    // One step of a change, journalled and made; false for a step of a move that changes nothing.
    // `held`, where given, is what the blocks around the new bytes hold now (Step::LowRegion).
    bool CommitStep(int pageFd, Step &step, int slot, bool first, bool last, const char *held = nullptr);
    void WriteSlot(const Step &step, int slot);
    void Retire(bool durably);
    void CutUnreadTail(int pageFd, std::int64_t newLength);
    // A move of the page file's own bytes towards its start, in steps; `resumedInSlot` is the
    // slot a move that an open finishes begins with, -1 for a new move.
    void MoveInSteps(int pageFd, PageChange change, const FileLayer::ChangeProgress &progress,
                     int resumedInSlot);
    [[noreturn]] void Fail(int hostError, const QString &what) const;
    [[noreturn]] void Unfinished(const FileError &cause) const;

    FileSystem &fs_;
    FileStatus page_;
    JournalPlaces places_;
    QString pageName_;
    QString folderName_;
    QByteArray path_;  // the journal held, or the one a change would make
    int fd_ = -1;
    FileStatus status_;
    bool created_ = false;   // made by this run, its name not flushed into its folder yet
    bool madeHere_ = false;  // made by this run: removed when the file is left
    State state_ = State::None;
    bool slotMayBeWhole_[2] = {true, true};
    std::int64_t slotsEnd_ = 0;  // how far the slots reach in the journal file
    std::uint64_t sequence_ = 0;
    QByteArray blockedBy_;  // what has the journal's name, where the program may not use it
};

// A change the page file got only in part: it is kept in the journal and finished when the file
// is opened again. The file is closed; nothing more is written to it until then.
class ChangeUnfinished : public FileError {
public:
    ChangeUnfinished(const FileError &cause, QString journalName, QString journalFolder, QString pageName);
    const QString &JournalName() const { return journalName_; }
    const QString &JournalFolder() const { return journalFolder_; }
    const QString &PageName() const { return pageName_; }

private:
    QString journalName_;
    QString journalFolder_;
    QString pageName_;
};

}  // namespace tallimor
