// Every sentence the user reads about a page file's failures and its journal: the store reports
// what happened, and the words for it are written here.
#pragma once

#include "store/file_error.h"
#include "store/file_system.h"
#include "store/recovery.h"

#include <QString>

#include <cstdint>

namespace tallimor {

// The text the file-error box shows for an error number; empty outside its table.
QString FileErrorText(std::int16_t errorNumber);

// The cause of a failure in plain words, to follow a colon: what the store found, else the
// host's reason ("permission denied", "input/output error"), else what the number means.
QString FileErrorReason(const FileError &error);

// What a failed file operation tells the user: the file-error box's text where it names this
// very cause (an input/output error is not "The disk is full."), otherwise `failed`, the start
// of a sentence naming the file ("Page 3 of STOCKS.DAT could not be read"), and the reason. A
// change left unfinished says where its journal keeps it.
QString FileErrorMessage(const FileError &error, const QString &failed);

// The line that follows "That file is already open." where a lock file tells who has the file
// open: the user, the machine, the process and since when; empty where nothing tells.
QString HolderLine(const FileError &error);

// Why a name that leads to something other than a plain file cannot be a page file: "it is a
// folder, not a page file", and the like. The open and the export both say it in these words.
QString NotAPageFileReason(FileKind kind);

// The box's text for what an open did with a journal; empty when there is nothing to tell.
QString RecoveryNotice(const Recovery &recovery, const QString &pageName);

// The export's one line for a page file whose journal, made by `maker`, the user may not read.
QString UnreadableJournalLine(const QString &pageName, const QString &journal, const QString &maker);

// The export's note for a page file with a file at its journal's name that Tallimor does not trust.
QString UntrustedJournalNote(const QString &pageName, const QString &journal);

}  // namespace tallimor
