// Cutting the open page file to its counted pages, or dropping one page of it, in place.
#pragma once

#include "store/dialogs.h"
#include "store/file_layer.h"
#include "store/page_record.h"
#include "store/refused_names.h"

#include <QString>

#include <cstdint>

namespace tallimor {

struct ShortenRequest {
    QString fileName;              // the page file, as opened
    std::int32_t recordCount = 0;  // pages to keep
    std::int32_t skipPage = 0;     // a page to leave out (1-based), 0 for none
};

enum class ShortenOutcome {
    NothingOpen,  // fileNumber was 0: nothing done
    Done,         // the page file holds the pages asked for, on disk, and is still open
    Unfinished,   // the file took the change only in part: it is kept in the file's journal and
                  // finished when the file is opened again; told in a box; fileNumber is 0
    Failed,       // nothing changed; told in a box. fileNumber is the page file still open, or 0
                  // when its name no longer leads to it
};

// Makes the page file open under `fileNumber` hold exactly pages 1 to recordCount, in place, as
// one change under its journal (FileLayer::Change): with skipPage set, the pages after it move
// down by one place and the file is shortened by a page; otherwise whatever follows the counted
// pages (an incomplete page at the end) is cut off, and a file with nothing to cut is not
// written at all. The page file stays the same file, open all along, and is on disk when this
// returns.
[[nodiscard]] ShortenOutcome ShortenInPlace(FileLayer &files, Dialogs &dialogs, const ShortenRequest &request,
                                            std::int16_t &fileNumber);

}  // namespace tallimor
