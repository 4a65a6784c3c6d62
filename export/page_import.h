// Pages brought into a page file from CSV, for `tallimor --import`: every row checked first by
// the rules the window saves a page by, then all of them added as one change, or none.
#pragma once

#include "export/csv_reader.h"
#include "store/file_system.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace tallimor {

// The most problems told of an import that is refused.
inline constexpr int MaxImportProblems = 20;

struct ImportReport {
    bool ok = false;         // every row is in the file
    std::int64_t pages = 0;  // rows read as pages
    QStringList messages;    // one line each, for standard error
};

// Told now and then how far the import has come: bytes of CSV read, and the pages they gave.
using ImportProgress = std::function<void(std::int64_t bytes, std::int64_t pages)>;

// Adds a page for each row of the CSV `source` gives (the export's own form: a header row naming
// the columns, in any order; Page ignored; a column not named is empty) to the page file at
// `path`, made when missing; with `replace`, the file holds those pages alone. The file is
// opened as the window opens it: refused while another Tallimor holds it, and a change cut short
// in it finished first. A CSV that cannot be read whole, or any row with a value a page cannot
// hold, changes nothing (a file made for it is removed again) and gives one line a problem, the
// first MaxImportProblems of them. All rows go in as one change: a crash, a kill or a full disk
// leaves the file as it was, or with every row.
ImportReport ImportPages(const CsvReader::Source &source, const QString &path, bool replace,
                         FileSystem &fs = HostFileSystem(), const ImportProgress &progress = {});

}  // namespace tallimor
