#include "editor/steps.h"

#include <algorithm>

namespace tallimor {

void PageUndo::PutBack(FileLayer &files) const
{
    try {
        if (!before.isEmpty())
            files.WriteAt(handle, before.constData(), before.size(), offset);
    } catch (const FileError &) {
        // The length is put back all the same.
    }
    try {
        if (files.Length(handle) > lengthBefore)
            files.Truncate(handle, lengthBefore);
    } catch (const FileError &) {
        // Pages beyond RecordCount are cut off by the next rewrite.
    }
}

PageUndo WritePage(FileLayer &files, std::int16_t handle, std::int32_t n, const PageRecord &page,
                   const QString &failed)
{
    PageUndo undo;
    undo.handle = handle;
    undo.offset = std::int64_t{n - 1} * RecordLength;
    Attempt(failed, [&] {
        undo.lengthBefore = files.Length(handle);
        const auto covered = std::clamp<std::int64_t>(undo.lengthBefore - undo.offset, 0, RecordLength);
        undo.before.resize(covered);
        if (covered > 0)
            files.ReadAt(handle, undo.before.data(), covered, undo.offset);
    });
    try {
        Attempt(failed, [&] { WriteRecord(files, handle, n, page); });
    } catch (const StepFailed &) {
        undo.PutBack(files);
        throw;
    }
    return undo;
}

}  // namespace tallimor
