// Cutting the open page file to its counted pages (or dropping one page of it) through the
// temporary file, with the page file replaced in one step.
#pragma once

#include "store/dialogs.h"
#include "store/file_layer.h"
#include "store/page_record.h"

#include <QString>

#include <cstdint>

namespace tallimor {

inline const QString TempFileName = QStringLiteral("~~Tmp~~.Tmp");

// Whether `name` names the temporary file of the current directory, in any letter case, or
// leads there through links, or is another name of that file.
bool IsTempFileName(FileSystem &fs, const QString &name);

struct RewriteRequest {
    QString fileName;            // the page file, as opened
    std::int32_t recordCount = 0; // pages to keep
    std::int32_t skipPage = 0;    // a page to leave out (1-based), 0 for none
};

enum class RewriteOutcome {
    NothingOpen,    // fileNumber was 0: nothing done
    Rewritten,      // the page file holds the pages asked for and is open under fileNumber
    ReopenFailed,   // rewritten, but it could not be opened again: fileNumber is 0
    Failed,         // nothing replaced on disk; reported in a "File Error" box; fileNumber is
                    // the page file still open, or 0 when its name now leads to another
                    // program's file
};

// Copies the pages into a fresh "~~Tmp~~.Tmp" in the current directory, closes every other open
// file, and replaces the page file with them in one step once its name is seen still to lead to
// the file open under `fileNumber`: the temporary file itself, flushed to disk with the page
// file's permission bits, is renamed over it, or on another file system a copy of it made beside
// the page file. Then the page file is opened again into `fileNumber`, and nothing of the
// rewrite is left. On disk the page file is at every instant either as before or as after.
// With skipPage set, the pages kept are 1..recordCount+1 without skipPage.
RewriteOutcome RewriteThroughTemp(FileLayer &files, Dialogs &dialogs, const RewriteRequest &request,
                                  std::int16_t &fileNumber);

}  // namespace tallimor
