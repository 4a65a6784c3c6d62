// A CSV row as a page: each value checked by the rules the window saves a page by, then put into
// the page's 109 bytes.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallimor {

// Which field of a row holds which of a page's values; -1 where no column does (the value is
// then empty). Page, where given, is left alone.
struct PageColumns {
    int Number = -1;
    int TotalAmount = -1;
    int Date = -1;
    std::array<int, 4> Texts = {-1, -1, -1, -1};  // ProfitText, PurchaseText, RecentText, OwnedText
    int count = 0;                                // fields a row has
};

// The columns named by a header row: the export's names, in any order, in any letter case.
// A name that is no column of a page, or one named twice, is a problem (one line each).
std::optional<PageColumns> ColumnsOf(const std::vector<QByteArrayView> &header, QStringList *problems);

// The 109 bytes of a page from a row that began on `line`, into `record`. Each value that breaks a
// rule is one line in `problems` ("line 7, Number: 40000 is not between -32,768 and 32,767"), and
// the row is false. An empty value is what an empty box saves: 0, 0, no date, blanks.
bool PageFromRow(const PageColumns &columns, const std::vector<QByteArrayView> &row, std::int64_t line,
                 char *record, QStringList *problems);

}  // namespace tallimor
