#include "store/guarded_open.h"

#include "conversions/conversions.h"
#include "store/journal.h"
#include "store/shorten.h"

#include <QtGlobal>

namespace tallimor {

namespace {

constexpr BoxStyle RetryBox = Buttons::RetryCancel | Icon::Exclamation;
constexpr BoxStyle ReplaceQuestion = Buttons::OkCancel | Icon::Exclamation;
constexpr BoxStyle CreateQuestion = Buttons::OkCancel;

}  // namespace

QString AskFileName(Dialogs &dialogs, const QString &prompt)
{
    return TrimLeft(TrimRight(UpperCase(dialogs.InputBox(prompt, FileNameTitle))));
}

bool IsIllegalFileName(const QString &name)
{
    // The characters of the two wildcard patterns "*[;-?[* ]*" and "*]*".
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if ((code >= u';' && code <= u'?') || code == u'[' || code == u'*' || code == u' ' || code == u']')
            return true;
    }
    return false;
}

QString FileErrorText(std::int16_t errorNumber)
{
    switch (errorNumber) {
    case FileErrors::BadFileName:
    case FileErrors::BadFileNameOrNumber:
        return QStringLiteral("That filename is illegal.");
    case FileErrors::BadFileMode:
        return QStringLiteral("Can't open your file for that type of access.");
    case FileErrors::AlreadyOpen:
        return QStringLiteral("That file is already open.");
    case FileErrors::DeviceIo:
        return QStringLiteral("The disk is full.");
    case FileErrors::PastEndOfFile:
        return QStringLiteral("This file has a nonstandard end-of-file marker, ") +
               QStringLiteral("or an attempt was made to read beyond ") +
               QStringLiteral("the end-of-file marker.");
    case FileErrors::DeviceUnavailable:
        return QStringLiteral("That device appears to be unavailable.");
    case FileErrors::DiskNotReady:
        return QStringLiteral("The disk is not ready.");
    case FileErrors::PathNotFound:
        return QStringLiteral("That path doesn't exist.");
    default:
        return QString();
    }
}

QString FileErrorReason(const FileError &error)
{
    if (!error.Reason().isEmpty())
        return error.Reason();
    if (error.HostError() != 0) {
        // Read on after a colon: "Permission denied" becomes "permission denied"; a word in
        // capitals stays.
        QString text = qt_error_string(error.HostError());
        if (text.size() > 1 && text[0].isUpper() && text[1].isLower())
            text[0] = text[0].toLower();
        return text;
    }
    switch (error.Number()) {
    case FileErrors::FileNotFound:
        return QStringLiteral("there is no such file");
    case FileErrors::BadRecordNumber:
        return QStringLiteral("there is no page of that number");
    case FileErrors::TooManyFiles:
        return QStringLiteral("too many files are open");
    default:
        return QStringLiteral("file error %1").arg(error.Number());
    }
}

QString FileErrorMessage(const FileError &error, const QString &failed)
{
    if (const auto *unfinished = dynamic_cast<const ChangeUnfinished *>(&error)) {
        // "Page 2 of T.DAT could not be deleted" becomes "Page 2 of T.DAT was only partly deleted".
        QString partly = failed;
        const QString couldNot = QStringLiteral(" could not be ");
        if (const qsizetype at = partly.indexOf(couldNot); at >= 0)
            partly.replace(at, couldNot.size(), QStringLiteral(" was only partly "));
        else
            partly = QStringLiteral("%1 was only partly changed").arg(unfinished->PageName());
        const QString reason = error.HostError() || !error.Reason().isEmpty()
                                   ? QStringLiteral(" (%1)").arg(FileErrorReason(error))
                                   : QString();
        return QStringLiteral(
                   "%1%2. Tallimor keeps the change in its journal file %3 in %4, the record it "
                   "keeps of a change while it makes it, and finishes it the next time you open "
                   "%5; until then %5 is closed.")
            .arg(partly, reason, unfinished->JournalName(), unfinished->JournalFolder(),
                 unfinished->PageName());
    }
    // The box's text for 57 is "The disk is full." whatever the device said, and a failure of
    // the host carried as 52 is no illegal name: those are told by their reasons.
    // A failure with a reason of its own names what it is about, which the box's text does not.
    const bool textMisleads = error.Number() == FileErrors::DeviceIo ||
                              (error.Number() == FileErrors::BadFileName && error.HostError() != 0) ||
                              !error.Reason().isEmpty();
    const QString text = textMisleads ? QString() : FileErrorText(error.Number());
    if (!text.isEmpty())
        return text;
    return failed + QStringLiteral(": ") + FileErrorReason(error) + QLatin1Char('.');
}

std::int16_t AskFileErrorAction(Dialogs &dialogs, std::int16_t errorNumber)
{
    const QString text = FileErrorText(errorNumber);
    if (text.isEmpty())
        return ActionUnhandled;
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
    Step step = Step::CheckName;
    std::int16_t handle = 0;
    for (;;) {
        try {
            switch (step) {
            case Step::CheckName:
                if ((from == NameFrom::Prompt && IsIllegalFileName(fileName)) ||
                    (confirm == Confirm::On && IsTempFileName(files.System(), fileName)))
                    throw FileError(FileErrors::BadFileNameOrNumber, fileName);
                step = confirm == Confirm::On ? Step::TestExistence : Step::TakeHandle;
                break;
            case Step::TestExistence: {
                const bool exists = files.Exists(fileName);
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
                handle = files.FreeHandle();
                if (mode < ModeOutput || mode > ModeBinary)
                    return 0;
                step = Step::OpenFile;
                break;
            case Step::OpenFile:
                files.Open(handle, fileName, mode, recordLength);
                if (const QString notice = files.TakeNotice(handle); !notice.isEmpty())
                    dialogs.MessageBox(notice, Buttons::Ok | Icon::Exclamation, QString());
                return handle;
            }
        } catch (const FileError &error) {
            // A failure with a reason of its own is told with it: the box's text would not say
            // which file or folder is meant.
            if (!error.Reason().isEmpty()) {
                dialogs.MessageBox(FileErrorMessage(error, fileName + QStringLiteral(" could not be opened")),
                                   FileErrorBox, FileErrorTitle);
                return 0;
            }
            const std::int16_t action = AskFileErrorAction(dialogs, error.Number());
            if (action == ActionRetry)
                continue;
            // A failure outside the box's table is told all the same: the prompt must not just
            // come back with nothing said.
            if (action == ActionUnhandled && FileErrorText(error.Number()).isEmpty())
                dialogs.MessageBox(FileErrorMessage(error, fileName + QStringLiteral(" could not be opened")),
                                   FileErrorBox, FileErrorTitle);
            return 0;
        }
    }
}

}  // namespace tallimor
