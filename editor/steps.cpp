// The editor's steps over the page file: a page written, or written so that it can be put back.
#include "editor/steps.h"

#include "store/file_error.h"

#include <algorithm>

namespace tallimor {

bool LeavesFile(const FileError &error)
{
    return error.Kind() != FileErrorKind::Failed;
}

bool PageUndo::PutBack(FileLayer &files) const
{
    PageChange change;
    change.offset = offset;
    change.length = before.size();
    change.data = before.constData();
    change.newLength = lengthBefore;
    try {
        files.Change(handle, change);
    } catch (const FileError &) {
        return false;
    }
    return true;
}

void WritePage(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
               const QString &failed)
{
    // A write that fails has put back what it overwrote itself.
    Attempt(failed, [&] { WriteRecord(files, handle, n, page); });
}

PageUndo WritePageUndoably(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
                           const QString &failed)
{
    PageUndo undo;
    undo.handle = handle;
    undo.offset = RecordOffset(n);
    Attempt(failed, [&] {
        undo.lengthBefore = files.Length(handle);
        const auto covered = std::clamp<std::int64_t>(undo.lengthBefore - undo.offset, 0, RecordLength);
        undo.before.resize(covered);
        if (covered > 0)
            files.ReadAt(handle, undo.before.data(), covered, undo.offset);
    });
    WritePage(files, handle, n, page, failed);
    return undo;
}

}  // namespace tallimor
