// Starting the program and opening page files.
#include "editor/editor.h"

#include "editor/start_folder.h"
#include "editor/steps.h"
#include "store/guarded_open.h"
#include "store/shorten.h"

#include <QFile>

namespace tallimor {

bool Editor::StartUp(const QString &folder, const QString &fileName)
{
    if (!EnterFolder(folder)) {
        EndProgram();
        return false;
    }
    view_.CenterAndShow();
    if (!fileName.isEmpty()) {
        // As if typed at the first prompt, but not upper-cased: a shell or a file manager gave it.
        state_.FileName = fileName;
        state_.FileNumber = OpenGuarded(files_, dialogs_, state_.FileName, ModeRandom, RecordLength,
                                        Confirm::On, NameFrom::CommandLine);
        LoadOpenedFile();
        if (state_.FileNumber != 0)
            return true;
    }
    OpenCommand(PromptOpen);
    return true;
}

bool Editor::EnterFolder(const QString &folder)
{
    // Relative names, the journals' among them, are taken in this folder; a page file
    // opened anywhere else by mistake would be worse than not starting.
    if (const QString reason = MakeFolder(folder, files_.System()); !reason.isEmpty()) {
        ShowFailure(QStringLiteral("The folder %1 could not be created: %2.").arg(folder, reason));
        return false;
    }
    if (const int error = files_.System().SetCurrentDirectory(QFile::encodeName(folder)); error < 0) {
        ShowFailure(QStringLiteral("The folder %1 could not be made the current folder: %2.")
                        .arg(folder, qt_error_string(-error)));
        return false;
    }
    files_.SetFolderName(folder);
    return true;
}

void Editor::OpenCommand(const QString &prompt)
{
    // A file left after a failure is neither saved nor cut: the command goes straight to the
    // prompt.
    if (state_.RecordCount > 0 && !fileClosed_) {
        // A save that fails stops the command, and the boxes keep what was typed; one that left
        // the file goes on to the prompt, as there is nothing more to keep.
        if (!SaveIfChanged() && !fileClosed_)
            return;
    }
    if (state_.RecordCount > 0 && !fileClosed_) {
        // A shortening that fails has told the user and left the page file whole: the command
        // goes on to the prompt all the same.
        ShortenOutcome outcome = ShortenOutcome::Failed;
        try {
            const Changing changing(*this, QStringLiteral("cutting off an incomplete page"));
            outcome =
                Attempt(QStringLiteral("%1 could not be shortened to its pages").arg(state_.FileName), [&] {
                    return ShortenInPlace(files_, dialogs_, {state_.FileName, state_.RecordCount, 0},
                                          state_.FileNumber);
                });
        } catch (const StepFailed &failure) {
            ShowFailure(failure.Text());
        }
        // A cut left unfinished, or a file another program put at its name, has been closed by
        // ShortenInPlace: it stays closed should the prompt be cancelled.
        if (outcome == ShortenOutcome::Unfinished ||
            (outcome == ShortenOutcome::Failed && state_.FileNumber == 0))
            LeaveFile();
    }
    // The page file, if one is still open, is left here.
    CloseQuietly();

    while (state_.FileNumber == 0) {
        state_.FileName = AskFileName(dialogs_, prompt);
        if (state_.FileName.isEmpty()) {
            // A file closed after a failure stays closed, its boxes empty.
            if (state_.RecordCount > 0)
                return;
            EndProgram();
            return;
        }
        state_.FileNumber =
            OpenGuarded(files_, dialogs_, state_.FileName, ModeRandom, RecordLength, Confirm::On);
        // A file that cannot be loaded has been reported and closed again: the name is asked anew.
        LoadOpenedFile();
    }
}

}  // namespace tallimor
