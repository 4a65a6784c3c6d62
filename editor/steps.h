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
    explicit StepFailed(QString text) : std::runtime_error("command step failed"), text_(std::move(text)) {}
    const QString &Text() const { return text_; }

private:
    QString text_;
};

// Runs one operation of the store. `failed` begins the sentence shown when it fails, such as
// "Page 3 of STOCKS.DAT could not be read", and the cause follows it (FileErrorMessage).
// Only a FileError is a failed step: any other exception is a fault of the program and goes on.
template <class Operation>
auto Attempt(const QString &failed, Operation &&operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const FileError &error) {
        throw StepFailed(FileErrorMessage(error, failed));
    }
}

// The bytes a page write covers, as they were before it, and the file's length then: what takes
// a written page off again.
struct PageUndo {
    std::int16_t handle = 0;
    std::int64_t offset = 0;
    QByteArray before;
    std::int64_t lengthBefore = 0;

    // Writes the old bytes back and cuts off what the write added, as one change. Its own
    // failures are dropped: the failure that led here is the one the user is told about.
    void PutBack(FileLayer &files) const;
};

// Writes page n, as one change of the file (on disk when it returns, or not made at all).
void WritePage(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
               const QString &failed);
// The same, keeping first what takes the page off again.
PageUndo WritePageUndoably(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
                           const QString &failed);

}  // namespace tallimor
