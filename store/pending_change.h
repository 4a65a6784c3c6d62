// A page file as a change cut short leaves it: what a reader that must not change anything (the
// export) makes of the file's journal.
#pragma once

#include "store/file_system.h"
#include "store/journal_place.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tallimor {

struct SlotRecord;

class PendingChange {
public:
    enum class Found {
        None,        // nothing to play: the file is as its last change left it
        Waiting,     // a change cut short that fits the file: read the file as it leaves it
        Running,     // a change that a running Tallimor is making: read as it will leave it
        DoesNotFit,  // a change made for other bytes: the file is read as it is
        Unreadable,  // a journal the user may not read, made by `Maker()`: the file may be torn
    };
    // Looks where an opener looks; `pageFd` is the page file open to read. Gives the host's
    // reason, 0 when the journal was looked at.
    [[nodiscard]] int Look(FileSystem &fs, int pageFd, const JournalPlaces &places);
    Found Result() const { return found_; }
    QString JournalName() const { return name_; }
    std::uint32_t Maker() const { return maker_; }
    // A file at the journal's name beside the page file that is never played (not trusted);
    // empty for none.
    QString PassedOver() const { return passedOver_; }
    // The file's length once the change is made.
    std::int64_t Length() const { return length_; }
    // Bytes [offset, offset + length) of the file as the change leaves it; the host's reason, or 0.
    [[nodiscard]] int Read(FileSystem &fs, int pageFd, char *data, std::int64_t length,
                           std::int64_t offset) const;

private:
    Found found_ = Found::None;
    QString name_;
    QString passedOver_;
    std::uint32_t maker_ = 0;
    std::int64_t length_ = 0;
    std::int64_t fileLength_ = 0;  // the page file's, as looked at
    std::shared_ptr<const SlotRecord> slot_;
};

}  // namespace tallimor
