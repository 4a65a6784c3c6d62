// Asking for a file name, opening it with checks and questions, and the file-error box.
#include "store/guarded_open.h"

#include "conversions/conversions.h"
#include "store/shorten.h"

namespace tallimor {

namespace {

// Retry/Cancel, for a device that is not available: Retry maps to ActionRetry, so the failed step
// of OpenGuarded runs again.
constexpr BoxStyle RetryBox = Buttons::RetryCancel | Icon::Exclamation;
// Only a Cancel answer stops the open; any other answer lets it go on.
constexpr BoxStyle ReplaceQuestion = Buttons::OkCancel | Icon::Exclamation;
constexpr BoxStyle CreateQuestion = Buttons::OkCancel;

}  // namespace

QString AskFileName(Dialogs &dialogs, const QString &prompt)
{
    // Upper-cased first, then trimmed on both sides, so "  notes.txt " comes back as "NOTES.TXT".
    return TrimLeft(TrimRight(UpperCase(dialogs.InputBox(prompt, FileNameTitle))));
}

bool IsIllegalFileName(const QString &name)
{
    // The characters of the two wildcard patterns "*[;-?[* ]*" and "*]*".
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        // The range ';' to '?' takes in ; < = > ?, so "MY FILE" is refused for its blank and "A?B"
        // for its question mark.
        if ((code >= u';' && code <= u'?') || code == u'[' || code == u'*' || code == u' ' || code == u']')
            return true;
    }
    return false;
}

std::int16_t AskFileErrorAction(Dialogs &dialogs, std::int16_t errorNumber, const QString &more)
{
    // An empty text marks a number outside the box's table: no box is shown.
    QString text = FileErrorText(errorNumber);
    if (text.isEmpty())
        return ActionUnhandled;
    if (!more.isEmpty())
        text += QLatin1Char('\n') + more;
    // Every number but DeviceUnavailable gets OK alone, so those can only end as ActionCancel.
    const BoxStyle style = errorNumber == FileErrors::DeviceUnavailable ? RetryBox : FileErrorBox;
    switch (dialogs.MessageBox(text, style, FileErrorTitle)) {
    case Answer::Ok:
    case Answer::Cancel:
    case Answer::Abort:
        return ActionCancel;
    case Answer::Retry:
        return ActionRetry;
    case Answer::Ignore:
        return ActionIgnore;
    default:
        return ActionUnhandled;
    }
}

std::int16_t OpenGuarded(FileLayer &files, Dialogs &dialogs, const QString &fileName, std::int16_t mode,
                         std::int16_t recordLength, Confirm confirm, NameFrom from)
{
    // The steps in order; a step that fails runs again on Retry, those before it do not.
    enum class Step { CheckName, TestExistence, TakeHandle, OpenFile };
    // The step lives outside the try, so after a Retry the loop starts again at the step that
    // threw, with the earlier steps' results kept.
    Step step = Step::CheckName;
    std::int16_t handle = 0;
    for (;;) {
        try {
            switch (step) {
            case Step::CheckName:
                // A command-line name skips the character check; the temporary-file check runs
                // only with confirm on.
                if ((from == NameFrom::Prompt && IsIllegalFileName(fileName)) ||
                    (confirm == Confirm::On && IsTempFileName(files.System(), fileName)))
                    throw FileError(FileErrors::BadFileNameOrNumber, fileName);
                // With confirm off, no question is asked and existence is not tested.
                step = confirm == Confirm::On ? Step::TestExistence : Step::TakeHandle;
                break;
            case Step::TestExistence: {
                const bool exists = files.Exists(fileName);
                // Replace is asked only for output mode on an existing file; a missing file is
                // asked about in every mode.
                if (exists && mode == ModeOutput &&
                    dialogs.MessageBox(
                        QStringLiteral("Replace contents of ") + fileName + QStringLiteral("?"),
                        ReplaceQuestion, QStringLiteral("Replace File?")) == Answer::Cancel)
                    return 0;
                if (!exists &&
                    dialogs.MessageBox(QStringLiteral("The file ") + fileName +
                                           QStringLiteral(" does not exist. ") +
                                           QStringLiteral("Do you want to create it?"),
                                       CreateQuestion, QStringLiteral("Create File?")) == Answer::Cancel)
                    return 0;
                step = Step::TakeHandle;
                break;
            }
            case Step::TakeHandle:
                // The handle is taken before the mode is checked; a mode outside
                // ModeOutput..ModeBinary returns 0 with no box.
                handle = files.FreeHandle();
                if (mode < ModeOutput || mode > ModeBinary)
                    return 0;
                step = Step::OpenFile;
                break;
            case Step::OpenFile:
                // A failing open throws FileError; on Retry it is tried again under the same
                // handle.
                files.Open(handle, fileName, mode, recordLength);
                // The notice is shown after the file is open, and the handle is returned whatever
                // the answer.
                if (const QString notice = RecoveryNotice(files.TakeRecovery(handle), fileName);
                    !notice.isEmpty())
                    dialogs.MessageBox(notice, Buttons::Ok | Icon::Exclamation, QString());
                return handle;
            }
        } catch (const FileError &error) {
            // A failure with a reason of its own is told with it: the box's text would not say
            // which file or folder is meant.
            if (error.Fault() != FileFault::None) {
                // A failure with a fault of its own is told once, with no Retry offered.
                dialogs.MessageBox(FileErrorMessage(error, fileName + QStringLiteral(" could not be opened")),
                                   FileErrorBox, FileErrorTitle);
                return 0;
            }
            const std::int16_t action = AskFileErrorAction(dialogs, error.Number(), HolderLine(error));
            // Only Retry re-enters the loop; it resumes at the saved step.
            if (action == ActionRetry)
                continue;
            // A failure outside the box's table is told all the same: the prompt must not just
            // come back with nothing said.
            if (action == ActionUnhandled && FileErrorText(error.Number()).isEmpty())
                dialogs.MessageBox(FileErrorMessage(error, fileName + QStringLiteral(" could not be opened")),
                                   FileErrorBox, FileErrorTitle);
            // Ignore, Cancel and Unhandled all end here with nothing opened.
            return 0;
        }
    }
}

}  // namespace tallimor
