// Starting the program and opening page files.
#include "editor/editor.h"

#include "editor/steps.h"
#include "store/guarded_open.h"
#include "store/rewrite.h"

#include <QFile>

namespace tallimor {

void Editor::StartUp(const QString &programDirectory)
{
    // Relative names, the temporary file's among them, are taken in the program's directory.
    // A directory that cannot be made current leaves relative names where the program started.
    static_cast<void>(files_.fileSystem().SetCurrentDirectory(QFile::encodeName(programDirectory)));
    view_.CenterAndShow();
    OpenCommand(PromptOpen);
}

void Editor::OpenCommand(const QString &prompt)
{
    if (state_.RecordCount > 0) {
        if (!SaveIfChanged())
            return;
        // A rewrite that fails has told the user and left the page file whole: the command
        // goes on to the prompt all the same.
        try {
            Attempt(QStringLiteral("%1 could not be shortened to its pages").arg(state_.FileName), [&] {
                return RewriteThroughTemp(files_, dialogs_, {state_.FileName, state_.RecordCount, 0},
                                          state_.FileNumber);
            });
        } catch (const StepFailed &failure) {
            ShowFailure(failure.text());
        }
    }
    // The rewrite opened the page file again; this command leaves it, so it is closed here.
    CloseQuietly();

    while (state_.FileNumber == 0) {
        state_.FileName = AskFileName(dialogs_, prompt);
        if (state_.FileName.isEmpty()) {
            if (state_.RecordCount > 0)
                return;
            EndProgram();
            return;
        }
        state_.FileNumber = OpenGuarded(files_, dialogs_, state_.FileName, ModeRandom, RecordLength, true);
        // A file that cannot be loaded has been reported and closed again: the name is asked anew.
        LoadOpenedFile();
    }
}

}  // namespace tallimor
