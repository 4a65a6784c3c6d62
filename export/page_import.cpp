// The import: a CSV's rows checked and written past the page file's end, then made part of it as
// one change.
#include "export/page_import.h"

#include "export/page_csv.h"
#include "export/page_row.h"
#include "store/file_layer.h"
#include "store/messages.h"
#include "store/page_record.h"

#include <vector>

namespace tallimor {

namespace {

// Pages gathered before they are written: about a megabyte.
constexpr std::int64_t PagesPerWrite = 9600;
// Rows between two calls of the progress.
constexpr std::int64_t RowsPerProgress = 4096;
// The file layer's number for the one page file an import opens; every call on `files` below names
// the file by it.
constexpr std::int16_t Handle = 1;

// A file error as one line for standard error. A file another Tallimor holds open gets its own
// advice; any other error goes through FileErrorMessage with the file's shown name.
QString Failure(const FileError &error, const QString &name)
{
    if (error.Number() == FileErrors::AlreadyOpen)
        return QStringLiteral("%1 is open in another Tallimor; close it there, then import again.").arg(name);
    return FileErrorMessage(error, QStringLiteral("%1 could not be changed").arg(name));
}

}  // namespace

// Works in stages. The header is checked first, then the file is opened. Rows are then read and
// gathered into blocks that are written past the file's end. Only EndStaged makes them part of the
// file. A problem before that abandons what was staged.
ImportReport ImportPages(const CsvReader::Source &source, const QString &path, bool replace, FileSystem &fs,
                         const ImportProgress &progress)
{
    ImportReport report;
    const QString name = ShownName(path);
    CsvReader reader(source);
    // The header is read before the page file is touched.
    CsvReader::Result read = reader.Next();
    if (read == CsvReader::Result::Malformed) {
        report.messages << reader.Problem();
        return report;
    }
    if (read == CsvReader::Result::End) {
        report.messages << QStringLiteral("the CSV is empty: it has no header row naming its columns");
        return report;
    }
    QStringList problems;
    // An unknown or repeated column stops the import before the page file is opened, so a bad
    // header leaves no trace.
    const std::optional<PageColumns> columns = ColumnsOf(reader.Fields(), &problems);
    if (!columns) {
        report.messages << problems.mid(0, MaxImportProblems);
        return report;
    }

    FileLayer files(fs);
    bool existed = false;
    try {
        existed = files.Exists(path);
        files.Open(Handle, path, ModeRandom, RecordLength);
    } catch (const FileError &error) {
        report.messages << Failure(error, name);
        return report;
    }
    // A change cut short in the file is finished by Open; the notice says so and is folded onto
    // one line.
    const QString recovered = RecoveryNotice(files.TakeRecovery(Handle), name);
    if (!recovered.isEmpty())
        report.messages << recovered.simplified();

    std::vector<char> block(static_cast<std::size_t>(PagesPerWrite * RecordLength));
    std::int64_t held = 0;     // pages in the block
    std::int64_t at = -1;      // where the pages go; -1 until the first is written
    std::int64_t written = 0;  // bytes written from there
    try {
        // With `replace` the old pages are not kept, so only the imported rows count toward
        // MaxRecordCount.
        const std::int64_t pagesBefore = replace ? 0 : files.Length(Handle) / RecordLength;
        // Staging begins on the first write, so `at` stays -1 until a block is full or the rows
        // end. `written` counts from `at` and becomes the length handed to EndStaged.
        auto writeOut = [&] {
            if (at < 0)
                at = files.BeginStaged(Handle);
            if (held > 0)
                files.WriteStaged(Handle, block.data(), held * RecordLength, at + written);
            written += held * RecordLength;
            held = 0;
        };
        for (;;) {
            read = reader.Next();
            if (read == CsvReader::Result::End)
                break;
            if (read == CsvReader::Result::Malformed) {
                problems << reader.Problem();
                break;
            }
            // Nothing more is written once a row is bad; the rows after it are still checked.
            char *page = block.data() + held * RecordLength;
            // A bad row adds its problems and is not counted. Once any problem is recorded, later
            // good rows are checked but neither counted nor written.
            if (!PageFromRow(*columns, reader.Fields(), reader.Line(), page, &problems) ||
                !problems.isEmpty()) {
                // At MaxImportProblems problems the reading stops, since no more would be told.
                if (problems.size() >= MaxImportProblems)
                    break;
                continue;
            }
            ++report.pages;
            // Checked after the count goes up. With 10 pages already there and a limit of 12, the
            // third row read is refused.
            if (pagesBefore + report.pages > MaxRecordCount) {
                problems << QStringLiteral("line %1: %2 would hold more than %3 pages")
                                .arg(reader.Line())
                                .arg(name, GroupedNumber(MaxRecordCount));
                break;
            }
            // A full block of PagesPerWrite pages goes out at once, so the block never holds more.
            if (++held == PagesPerWrite)
                writeOut();
            // Called every RowsPerProgress pages, and once more after the change is made, with the
            // final totals.
            if (progress && report.pages % RowsPerProgress == 0)
                progress(reader.BytesRead(), report.pages);
        }
        // Nothing staged is kept. A file this import made is removed, so a refused import of a new
        // file leaves no file.
        if (!problems.isEmpty()) {
            files.AbandonStaged(Handle);
            if (!existed)
                files.RemoveOpen(Handle);
            report.messages << problems.mid(0, MaxImportProblems);
            return report;
        }
        // Writes what is left in the block. It runs even with no rows, so staging is begun before
        // EndStaged.
        writeOut();
        files.EndStaged(Handle, replace, written);
        if (progress)
            progress(reader.BytesRead(), report.pages);
        files.Close(Handle);
    } catch (const FileError &error) {
        report.messages << Failure(error, name);
        // Cleanup after a failure. The file is removed only if this import made it and it still
        // holds no bytes. A further error is told only when it leaves a change unfinished; any
        // other is dropped behind the first message.
        try {
            files.AbandonStaged(Handle);
            if (!existed && files.Length(Handle) == 0)
                files.RemoveOpen(Handle);
        } catch (const FileError &more) {
            if (more.Kind() == FileErrorKind::ChangeUnfinished)
                report.messages << Failure(more, name);
        }
        return report;
    }
    report.ok = true;
    return report;
}

}  // namespace tallimor
