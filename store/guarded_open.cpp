#include "store/guarded_open.h"

#include "conversions/conversions.h"
#include "store/rewrite.h"

namespace tallimor {

namespace {

constexpr int ErrorBoxCode = Buttons::Ok + Buttons::Exclamation;                // 48
constexpr int RetryBoxCode = Buttons::RetryCancel + Buttons::Exclamation;       // 53
constexpr int ReplaceQuestionCode = Buttons::OkCancel + Buttons::Exclamation;   // 49
constexpr int CreateQuestionCode = Buttons::OkCancel;                            // 1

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
               QStringLiteral("or an attempt was made to read beyond ") + QStringLiteral("the end-of-file marker.");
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

QString FileErrorMessage(std::int16_t errorNumber, const QString &fileName)
{
    const QString text = FileErrorText(errorNumber);
    if (!text.isEmpty())
        return text;
    const QString file = fileName.isEmpty() ? QStringLiteral("the file") : fileName;
    switch (errorNumber) {
    case FileErrors::FileNotFound:
        return QStringLiteral("The file %1 was not found.").arg(file);
    case FileErrors::DiskFull:
        return QStringLiteral("There is no room left on the disk for %1.").arg(file);
    case FileErrors::BadRecordNumber:
        return QStringLiteral("The file %1 has no page of that number.").arg(file);
    case FileErrors::TooManyFiles:
        return QStringLiteral("Too many files are open to open %1.").arg(file);
    case FileErrors::PermissionDenied:
        return QStringLiteral("You are not allowed to use %1.").arg(file);
    default:
        return QStringLiteral("The file %1 could not be read or written.").arg(file);
    }
}

void ReportFileError(Dialogs &dialogs, const FileError &error)
{
    dialogs.MessageBox(FileErrorMessage(error.number(), error.fileName()), ErrorBoxCode, FileErrorTitle);
}

std::int16_t AskFileErrorAction(Dialogs &dialogs, std::int16_t errorNumber)
{
    const QString text = FileErrorText(errorNumber);
    if (text.isEmpty())
        return ActionUnhandled;
    const int code = errorNumber == FileErrors::DeviceUnavailable ? RetryBoxCode : ErrorBoxCode;
    switch (dialogs.MessageBox(text, code, FileErrorTitle)) {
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

GuardedOpenResult OpenGuardedWithResult(FileLayer &files, Dialogs &dialogs, const QString &fileName,
                                        std::int16_t mode, std::int16_t recordLength, bool confirm)
{
    // The steps in order; a step that fails runs again on Retry, those before it do not.
    enum class Step { CheckName, TestExistence, TakeHandle, OpenFile };
    Step step = Step::CheckName;
    std::int16_t handle = 0;
    GuardedOpenResult result;
    for (;;) {
        try {
            switch (step) {
            case Step::CheckName:
                if (IsIllegalFileName(fileName) || (confirm && IsTempFileName(files.fileSystem(), fileName)))
                    throw FileError(FileErrors::BadFileNameOrNumber, fileName);
                step = confirm ? Step::TestExistence : Step::TakeHandle;
                break;
            case Step::TestExistence: {
                const bool exists = files.Exists(fileName);
                if (exists && mode == ModeOutput &&
                    dialogs.MessageBox(QStringLiteral("Replace contents of ") + fileName + QStringLiteral("?"),
                                       ReplaceQuestionCode, QStringLiteral("Replace File?")) == Answer::Cancel)
                    return result;
                if (!exists &&
                    dialogs.MessageBox(QStringLiteral("The file ") + fileName + QStringLiteral(" does not exist. ") +
                                           QStringLiteral("Do you want to create it?"),
                                       CreateQuestionCode, QStringLiteral("Create File?")) == Answer::Cancel)
                    return result;
                step = Step::TakeHandle;
                break;
            }
            case Step::TakeHandle:
                handle = files.FreeHandle();
                if (mode < ModeOutput || mode > ModeBinary)
                    return result;
                step = Step::OpenFile;
                break;
            case Step::OpenFile:
                files.Open(handle, fileName, mode, recordLength);
                result.handle = handle;
                return result;
            }
        } catch (const FileError &error) {
            if (AskFileErrorAction(dialogs, error.number()) != ActionRetry) {
                result.lastError = error.number();
                result.errorBoxShown = !FileErrorText(error.number()).isEmpty();
                return result;
            }
        }
    }
}

std::int16_t OpenGuarded(FileLayer &files, Dialogs &dialogs, const QString &fileName, std::int16_t mode,
                         std::int16_t recordLength, bool confirm)
{
    return OpenGuardedWithResult(files, dialogs, fileName, mode, recordLength, confirm).handle;
}

}  // namespace tallimor
