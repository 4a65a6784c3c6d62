// Deleting the page on screen.
#include "editor/editor.h"

#include "editor/steps.h"
#include "store/shorten.h"

namespace tallimor {

void Editor::DeletePage()
{
    view_.HideDeletePanel();
    if (ToldNoFileOpen() || state_.FileNumber == 0)
        return;

    if (state_.RecordCount <= 1) {
        const QString question =
            QStringLiteral("This is the last record in the file. Deleting it will delete") +
            QStringLiteral(" the entire file.") + QStringLiteral(" Record Editor will also be closed.") +
            QStringLiteral(" Choose OK to delete the file.");
        if (dialogs_.MessageBox(question, Buttons::OkCancel | Icon::Information,
                                QStringLiteral("About to delete file!")) != Answer::Ok)
            return;
        // Only the file the editor holds is removed, and only by the name it was opened under;
        // when that fails the user is told why, and the program ends all the same with the file
        // left as it is.
        const std::int16_t handle = state_.FileNumber;
        state_.FileNumber = 0;
        try {
            files_.RemoveOpen(handle);
        } catch (const FileError &error) {
            ShowFailure(
                FileErrorMessage(error, QStringLiteral("%1 could not be deleted").arg(state_.FileName)));
        }
        EndProgram();
        return;
    }

    // The pages after it move down in place and the file loses its last page, as one change:
    // on disk it is either as before or as after the deletion. Edits typed into the page are
    // dropped with it.
    ShortenOutcome outcome = ShortenOutcome::Failed;
    try {
        const Changing changing(*this, QStringLiteral("deleting page %1").arg(state_.CurrentRecord));
        outcome = Attempt(PageFailure("could not be deleted", state_.CurrentRecord), [&] {
            return ShortenInPlace(files_, dialogs_,
                                  {state_.FileName, state_.RecordCount - 1, state_.CurrentRecord},
                                  state_.FileNumber);
        });
    } catch (const StepFailed &failure) {
        ShowFailure(failure.Text());
        if (failure.FileLeft())
            LeaveFile();
        return;
    }
    if (outcome == ShortenOutcome::Done || outcome == ShortenOutcome::Unfinished) {
        --state_.RecordCount;
        if (state_.CurrentRecord > state_.RecordCount)
            state_.CurrentRecord = state_.RecordCount;
    }
    if (state_.FileNumber == 0) {
        // Reported by ShortenInPlace, which has closed the file: the deletion is kept in its
        // journal and finished when the file is opened again, or another program has put
        // another file at its name.
        LeaveFile();
        return;
    }
    if (outcome != ShortenOutcome::Done)
        return;  // reported by ShortenInPlace; the file and the editor are as they were

    try {
        ReadAndShow();
    } catch (const StepFailed &failure) {
        // The boxes still show the deleted page; with the file left open, a later save would
        // write it over the page that now has its number. The user opens the file again.
        ShowFailure(failure.Text());
        LeaveFile();
    }
}

}  // namespace tallimor
