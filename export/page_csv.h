// The pages of a page file as comma-separated values (RFC 4180, UTF-8), one row a page: the
// page number, Number, the total amount, the date and the four texts.
#pragma once

#include "store/file_system.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tallimor {

// A field as a CSV row holds it, from its UTF-8 bytes: in double quotes, with each quote
// doubled, when it holds a comma, a quote, a carriage return or a line feed; otherwise as it is.
QByteArray CsvField(QByteArrayView text);

// A page's row from the 109 bytes of its record, ending in CR LF. The amount is a plain decimal
// with a dot, below zero too, empty for zero; the date is YYYY-MM-DD, empty where the window
// shows no date; the texts keep the blanks they begin with, not those that fill them.
QByteArray CsvRow(std::int64_t page, const char *record);

// A file's name as a message shows it, on one line: control characters become "?".
QString ShownName(const QString &path);

struct ExportReport {
    bool ok = false;       // every whole page was written
    QStringList messages;  // one line each, for standard error: what failed, or was left out
};

// Writes the header and every whole page of the page file at `path` to the descriptor `out`,
// all of it or, on a failure, a message with the system's reason. The file is only read, and a
// page file another Tallimor holds open can be exported: the export waits (a few seconds at
// most) while that Tallimor writes a change, and reads the pages as the change left them. A
// change cut short and kept in the file's journal (beside the file, or in `journalFolder`, the
// folder Tallimor works in) is read as it will leave the file, checked against the file's bytes
// as an open checks it, and a message says so. A name that is not a plain file (a folder, a
// pipe, a device) is refused without waiting on it. A trailing piece shorter than a page is left
// out and reported, and does not count as a failure.
ExportReport ExportPages(const QString &path, int out, const QString &journalFolder = QString(),
                         FileSystem &fs = HostFileSystem());

}  // namespace tallimor
