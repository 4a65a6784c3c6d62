// The page editor's file operations as steps of a command: a step that fails comes out as
// StepFailed, with the text that tells the user what failed.
#pragma once

#include "store/file_layer.h"
#include "store/guarded_open.h"
#include "store/page_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace tallimor {

class StepFailed : public std::runtime_error {
public:
    explicit StepFailed(QString text, bool fileLeft = false)
        : std::runtime_error("command step failed"),
          text_(std::move(text)),
          fileLeft_(fileLeft)
    {
    }
    const QString &Text() const { return text_; }
    // The page file can take no more changes from this run: a change of it was left unfinished
    // (kept in its journal, finished when the file is opened again), or another program has moved
    // or replaced it. The editor leaves the file.
    bool FileLeft() const { return fileLeft_; }

private:
    QString text_;
    bool fileLeft_;
};

// Whether a failure of the store leaves the page file unusable to this run (StepFailed::FileLeft).
bool LeavesFile(const FileError &error);

// Runs one operation of the store. `failed` begins the sentence shown when it fails, such as
// "Page 3 of STOCKS.DAT could not be read", and the cause follows it (FileErrorMessage).
// Only a FileError is a failed step: any other exception is a fault of the program and goes on.
template <class Operation>
auto Attempt(const QString &failed, Operation &&operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const FileError &error) {
        throw StepFailed(FileErrorMessage(error, failed), LeavesFile(error));
    }
}

// The bytes a page write covers, as they were before it, and the file's length then: what takes
// a written page off again.
struct PageUndo {
    std::int16_t handle = 0;
    std::int64_t offset = 0;
    QByteArray before;
    std::int64_t lengthBefore = 0;

    // Writes the old bytes back and cuts off what the write added, as one change. False when
    // that failed: the file then holds a page the user never saw, or a change still to finish,
    // and is to be left. Its own failure is not told: the failure that led here is.
    [[nodiscard]] bool PutBack(FileLayer &files) const;
};

// Writes page n, as one change of the file (on disk when it returns, or not made at all).
void WritePage(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
               const QString &failed);
// The same, keeping first what takes the page off again.
PageUndo WritePageUndoably(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
                           const QString &failed);

}  // namespace tallimor
