// Any bytes as an imported CSV: the reader and the row checks must neither crash nor hang, and
// every row they take as a page must come back from that page's exported row as the same bytes.
#include "export/csv_reader.h"
#include "export/page_csv.h"
#include "export/page_row.h"
#include "store/page_record.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace tallimor;

CsvReader::Source FromBytes(const std::uint8_t *data, std::size_t size)
{
    auto at = std::make_shared<std::size_t>(0);
    // Pieces of a few bytes, so that records cross the reads.
    return [data, size, at](char *out, std::int64_t room) -> std::int64_t {
        const std::size_t n = std::min<std::size_t>({size - *at, static_cast<std::size_t>(room), 7});
        std::memcpy(out, data + *at, n);
        *at += n;
        return static_cast<std::int64_t>(n);
    };
}

// The page a single CSV row of the export's own header gives, or false.
bool PageOf(const QByteArray &csv, char *record)
{
    CsvReader reader([&csv, done = false](char *out, std::int64_t room) mutable -> std::int64_t {
        if (done || csv.size() > room)
            return 0;
        done = true;
        std::memcpy(out, csv.constData(), static_cast<std::size_t>(csv.size()));
        return csv.size();
    });
    QStringList problems;
    if (reader.Next() != CsvReader::Result::Record)
        return false;
    const std::optional<PageColumns> columns = ColumnsOf(reader.Fields(), &problems);
    return columns && reader.Next() == CsvReader::Result::Record &&
           PageFromRow(*columns, reader.Fields(), reader.Line(), record, &problems);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CsvReader reader(FromBytes(data, size));
    if (reader.Next() != CsvReader::Result::Record)
        return 0;
    QStringList problems;
    const std::optional<PageColumns> columns = ColumnsOf(reader.Fields(), &problems);
    if (!columns)
        return 0;
    for (int rows = 0; rows < 1000 && reader.Next() == CsvReader::Result::Record; ++rows) {
        char record[RecordLength];
        if (!PageFromRow(*columns, reader.Fields(), reader.Line(), record, &problems))
            continue;
        const QByteArray csv =
            QByteArrayLiteral(
                "Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText\r\n") +
            CsvRow(1, record);
        char again[RecordLength];
        if (!PageOf(csv, again) || std::memcmp(record, again, RecordLength) != 0)
            std::abort();  // a page the import took does not survive its own export
    }
    return 0;
}
