// Asking for a file name, opening it with checks and questions, and the file-error box.
#pragma once

#include "store/dialogs.h"
#include "store/file_layer.h"
#include "store/messages.h"

#include <QString>

#include <cstdint>

namespace tallimor {

enum ActionCode : std::int16_t {
    ActionRetry = 0,
    ActionIgnore = 1,
    ActionCancel = 2,
    ActionUnhandled = 3,
};

inline const QString FileNameTitle = QStringLiteral("Enter File Name");
inline const QString FileErrorTitle = QStringLiteral("File Error");
// How every "File Error" box is shown: OK alone, with the exclamation icon.
inline constexpr BoxStyle FileErrorBox = Buttons::Ok | Icon::Exclamation;

// The input box's answer upper-cased and trimmed; empty when cancelled or blank.
QString AskFileName(Dialogs &dialogs, const QString &prompt);

// Whether the name holds one of ";<=>?[* ]" (the names the open refuses).
bool IsIllegalFileName(const QString &name);

// The file-error box for a number in its table, and the action the answer stands for;
// ActionUnhandled with no box for any other number. `more`, where given, is a line after the text.
std::int16_t AskFileErrorAction(Dialogs &dialogs, std::int16_t errorNumber, const QString &more = QString());

// Whether the open asks the user first: on when the user names a file, off when the program
// opens a file of its own accord.
enum class Confirm {
    Off,
    On,
};

// Where a name comes from. A name typed at the prompt must pass the prompt's check; one given on
// the command line (by a shell or a file manager's "Open With") is used exactly as given, since
// blanks and ";<=>?[]*" are legal in the system's names.
enum class NameFrom {
    Prompt,
    CommandLine,
};

// Checks the name, asks "Replace File?" / "Create File?" when `confirm` is on, opens the file
// under a free handle number and returns it, or 0 when nothing was opened. A failed step is
// run again when the user answers Retry. Every failure is explained in one box: the file-error
// box for a number in its table, otherwise a box naming the file and the reason. With `confirm`
// on, a name of the temporary file of the current directory is refused as illegal.
[[nodiscard]] std::int16_t OpenGuarded(FileLayer &files, Dialogs &dialogs, const QString &fileName,
                                       std::int16_t mode, std::int16_t recordLength, Confirm confirm,
                                       NameFrom from = NameFrom::Prompt);

}  // namespace tallimor
