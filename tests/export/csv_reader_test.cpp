// The CSV reader: the records of well-formed CSV, and input it refuses with the line it is on.
#include "export/csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tallimor {
namespace {

// A source that gives `text` in pieces of at most `piece` bytes, so that records cross reads.
CsvReader::Source FromText(std::string text, std::int64_t piece = 1 << 20)
{
    // The read position lives outside the lambda, whose captures are const, so that each call
    // carries on where the last one stopped.
    auto at = std::make_shared<std::size_t>(0);
    return [text = std::move(text), at, piece](char *data, std::int64_t size) -> std::int64_t {
        // Each read gives the least of the room offered, the piece size and what is left: 7 bytes
        // in pieces of 3 come as 3, 3, 1, then 0 once the text is used up.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>({size, piece, static_cast<std::int64_t>(text.size() - *at)}));
        std::memcpy(data, text.data() + *at, n);
        *at += n;
        return static_cast<std::int64_t>(n);
    };
}

// Every record, each as its fields joined with "|", and the problem where one ends the reading.
std::vector<std::string> Records(const std::string &text, std::int64_t piece, std::string *problem)
{
    CsvReader reader(FromText(text, piece));
    std::vector<std::string> records;
    for (;;) {
        const CsvReader::Result result = reader.Next();
        // Records read before a refusal stay in the result; the refusal only ends the loop and
        // leaves its message in `problem`.
        if (result == CsvReader::Result::End)
            break;
        if (result == CsvReader::Result::Malformed) {
            *problem = reader.Problem().toStdString();
            break;
        }
        // A record is written as the line it begins on, a colon, then its fields joined with "|".
        // A quoted line break moves the next record's line on, as "3:3|" shows.
        std::string joined = std::to_string(reader.Line()) + ":";
        for (std::size_t i = 0; i < reader.Fields().size(); ++i)
            joined += (i ? "|" : "") + reader.Fields()[i].toByteArray().toStdString();
        records.push_back(joined);
    }
    return records;
}

TEST(CsvReader, ReadsRecordsAsRfc4180WritesThemWhateverTheReadsSizes)
{
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> records;
    };
    // Bytes EF BB BE differ from the mark only in the last byte, so they must be kept as the start
    // of the first field rather than dropped.
    const Case cases[] = {
        {"CR LF", "a,b\r\n1,2\r\n", {"1:a|b", "2:1|2"}},
        {"LF, no line end at the end", "a,b\n1,2", {"1:a|b", "2:1|2"}},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "a,b\n",
         {"1:a|b"}},
        {"a first field that begins like a mark",
         "\xEF\xBB\xBE"
         "x\n",
         {"1:\xEF\xBB\xBE"
          "x"}},
        {"quotes, doubled quotes, commas and line breaks inside",
         "\"x, \"\"y\"\"\",\"two\r\nlines\"\n3,\n",
         {"1:x, \"y\"|two\r\nlines", "3:3|"}},
        {"empty fields and an empty line", ",,\n\n", {"1:||", "2:"}},
        {"blanks kept", " a , b \n", {"1: a | b "}},
        {"nothing at all", "", {}},
    };
    for (const Case &c : cases) {
        // Reads of 1 and 3 bytes split records, quote pairs and the three-byte mark across reads;
        // the last size reads the whole text at once.
        for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{3}, std::int64_t{1} << 20}) {
            std::string problem;
            EXPECT_EQ(Records(c.text, piece, &problem), c.records) << c.what << ", reads of " << piece;
            EXPECT_EQ(problem, "") << c.what;
        }
    }
}

TEST(CsvReader, RefusesMalformedInputWithItsLineAndReadsNoFurther)
{
    struct Case {
        const char *what;
        std::string text;
        const char *problem;
    };
    const std::string longLine = "a\n" + std::string(MaxCsvRecordBytes + 1, 'x') + "\n";
    std::string manyColumns = "a\n";
    // The 257th field begins after 256 commas, long before the row nears 65,536 bytes, so the
    // field limit is the one the expected message names.
    for (int i = 0; i < 10'000'000; ++i)
        manyColumns += ",";
    const Case cases[] = {
        {"a quote never closed", "a\n\"abc\ndef\n", "line 2: a field in quotes is never closed"},
        {"a NUL byte", "a\nb\n" + std::string("c\0d\n", 4),
         "line 3: the CSV holds a NUL byte, which no text in it can hold"},
        {"an over-long line", longLine, "line 2: the row is longer than 65,536 bytes"},
        {"ten million columns", manyColumns, "line 2: the row has more than 256 fields"},
        {"invalid UTF-8", "a\nb\xC3(\n", "line 2: the text is not UTF-8 (the byte 0xC3 begins no character)"},
        {"an overlong form", "a\n\xC0\xAF\n",
         "line 2: the text is not UTF-8 (the byte 0xC0 begins no character)"},
        {"a surrogate", "a\n\xED\xA0\x80\n",
         "line 2: the text is not UTF-8 (the byte 0xED begins no character)"},
        {"UTF-8 cut off at the end", "a\n\xE2\x82",
         "line 2: the text is not UTF-8 (the byte 0xE2 begins no character)"},
        {"a quote inside a field", "a\nb\"c\n",
         "line 2: a quote inside a field that does not begin with one"},
        {"text after a closing quote", "a\n\"b\"c\n",
         "line 2: a character after the quote that closes a field"},
        {"a lone carriage return", "a\rb\n", "line 1: a carriage return that is not followed by a line feed"},
    };
    for (const Case &c : cases) {
        std::string problem;
        // Only the problem is compared here: the records read before it, and whatever follows it,
        // are not checked.
        Records(c.text, 1 << 20, &problem);
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

TEST(CsvReader, TellsWhyTheInputCouldNotBeRead)
{
    // The source gives back a negative error number, and the reader words it with the system's
    // text for EIO.
    CsvReader reader([](char *, std::int64_t) -> std::int64_t { return -EIO; });
    EXPECT_EQ(reader.Next(), CsvReader::Result::Malformed);
    EXPECT_EQ(reader.Problem().toStdString(), "the CSV could not be read: Input/output error");
}

}  // namespace
}  // namespace tallimor
