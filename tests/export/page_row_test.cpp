// A CSV row as a page: the bytes each value gives, and a problem line for each value that breaks
// the window's rules.
#include "export/page_row.h"

#include "conversions/conversions.h"
#include "store/page_record.h"

#include <QDate>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tallimor {
namespace {

// Tests how one CSV row becomes a page: `ColumnsOf` maps header names to positions in the row,
// then `PageFromRow` fills a record and collects a problem line for each bad value. `RowOf` runs
// both with the full header and decodes the record so tests can compare fields. The tests cover
// good values and empty ones, one problem line per broken rule, and headers in any order.
const std::vector<QByteArrayView> FullHeader = {"Page",       "Number",       "TotalAmount", "Date",
                                                "ProfitText", "PurchaseText", "RecentText",  "OwnedText"};

// The page a row of the full header gives, or the problems it has.
struct Read {
    // The value `PageFromRow` returns; `problems` gathers its lines.
    bool ok = false;
    // Decoded even when the row fails, so it shows whatever was written over the fill.
    PageRecord page;
    QStringList problems;
};
Read RowOf(const std::vector<QByteArrayView> &values)
{
    QStringList problems;
    const std::optional<PageColumns> columns = ColumnsOf(FullHeader, &problems);
    EXPECT_TRUE(columns.has_value());
    Read read;
    char record[RecordLength];
    // Filling with 0x55 makes any byte `PageFromRow` leaves unwritten show in the decoded page
    // instead of passing as zero.
    std::memset(record, 0x55, sizeof record);
    read.ok = PageFromRow(*columns, values, 7, record, &read.problems);
    read.page = DecodeRecord(record);
    return read;
}

TEST(PageRow, ValuesGiveThePageTheWindowSaves)
{
    const Read read =
        RowOf({"9", "-32768", "-1234.56785", "2024-02-29", "  lead", "a,\"b\"", "\xE2\x82\xAC\xC3\xA9",
               "123456789012345678901234567890123456789012345678\xC3\xA9\xC3\xA9"});
    ASSERT_TRUE(read.ok) << read.problems.join(u'\n').toStdString();
    EXPECT_EQ(read.page.Number, -32768);
    // Five decimals are cut to four: -1234.56785 ends in a tie, which rounds away from zero to
    // -1234.5679, that is -12345679 units.
    EXPECT_EQ(read.page.TotalAmount, AmountToDouble(Amount{-12345679}));  // halves away from zero
    EXPECT_EQ(read.page.DateSerial, QDate(1899, 12, 30).daysTo(QDate(2024, 2, 29)));
    // Texts are padded with blanks to 15 characters; blanks already in front are kept.
    EXPECT_EQ(read.page.ProfitText, QStringLiteral("  lead         "));
    EXPECT_EQ(read.page.PurchaseText, QStringLiteral("a,\"b\"          "));
    EXPECT_EQ(read.page.RecentText, QStringLiteral("€é             "));
    // 48 digits plus two é make exactly 50 characters, the full width, although é takes two bytes
    // in UTF-8.
    EXPECT_EQ(read.page.OwnedText, QStringLiteral("123456789012345678901234567890123456789012345678éé"));

    // Empty values: what seven empty boxes save.
    const Read empty = RowOf({"", "", "", "", "", "", "", ""});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.page, EmptyPage());
    // -0.0 equals 0.0 under `EXPECT_EQ`, so only the sign bit shows that an empty amount is stored
    // as plus zero.
    EXPECT_EQ(std::signbit(empty.page.TotalAmount), false);
}

TEST(PageRow, EachBadValueIsOneLineNamingTheLineTheColumnAndTheRule)
{
    struct Case {
        int column;
        const char *value;
        const char *problem;
    };
    // `column` indexes `FullHeader`: 1 Number, 2 TotalAmount, 3 Date, 4 ProfitText, 6 RecentText,
    // 7 OwnedText.
    const Case cases[] = {
        {1, "40000", "line 7, Number: 40000 is not between -32,768 and 32,767"},
        {1, "-32769", "line 7, Number: -32769 is not between -32,768 and 32,767"},
        {1, "99999999999999999999", "line 7, Number: 99999999999999999999 is not between -32,768 and 32,767"},
        {1, "1.5", "line 7, Number: 1.5 is not a whole number"},
        {1, "seven", "line 7, Number: seven is not a whole number"},
        {1, "-", "line 7, Number: - is not a whole number"},
        {2, "12,50", "line 7, TotalAmount: 12,50 is not an amount written as a decimal with a dot"},
        {2, "$5", "line 7, TotalAmount: $5 is not an amount written as a decimal with a dot"},
        {2, "1e5", "line 7, TotalAmount: 1e5 is not an amount written as a decimal with a dot"},
        {2, ".", "line 7, TotalAmount: . is not an amount written as a decimal with a dot"},
        {2, "922337203685477.58075",
         "line 7, TotalAmount: 922337203685477.58075 is not between -922,337,203,685,477.5807 and "
         "922,337,203,685,477.5807"},
        {2, "-1000000000000000",
         "line 7, TotalAmount: -1000000000000000 is not between -922,337,203,685,477.5807 and "
         "922,337,203,685,477.5807"},
        {3, "2023-02-29",
         "line 7, Date: 2023-02-29 is not a date written YYYY-MM-DD in the years 100 to 9999"},
        {3, "0099-12-31",
         "line 7, Date: 0099-12-31 is not a date written YYYY-MM-DD in the years 100 to 9999"},
        {3, "15/03/2023",
         "line 7, Date: 15/03/2023 is not a date written YYYY-MM-DD in the years 100 to 9999"},
        {4, "0123456789abcdef", "line 7, ProfitText: 16 characters, more than the 15 a page holds"},
        {7, "\xE4\xB8\xAD",
         "line 7, OwnedText: the character 中 (U+4E2D) is not one a page can hold (Windows-1252)"},
        {6, "\xC2\x80", "line 7, RecentText: the character U+0080 is not one a page can hold (Windows-1252)"},
    };
    for (const Case &c : cases) {
        std::vector<QByteArrayView> values(8);
        // The other seven fields stay empty, which is valid, so each case gives exactly one line.
        values[static_cast<std::size_t>(c.column)] = c.value;
        const Read read = RowOf(values);
        EXPECT_FALSE(read.ok) << c.value;
        EXPECT_EQ(read.problems.join(u'\n').toStdString(), c.problem);
    }
    // Several at once: one line each.
    const Read many = RowOf({"1", "x", "y", "z", "", "", "", ""});
    EXPECT_EQ(many.problems.size(), 3);
    // A field count that differs from the header gives one line about the count alone.
    const Read short_ = RowOf({"1", "2"});
    EXPECT_EQ(short_.problems.join(u'\n').toStdString(), "line 7: 2 fields, but the header names 8 columns");
}

TEST(PageColumns, TheHeaderNamesColumnsInAnyOrderAndLeavesOutAnyButNoneUnknownOrTwice)
{
    QStringList problems;
    // Names match without regard to case; each member holds the name's position in the header, or
    // -1 where it is left out.
    const std::optional<PageColumns> columns = ColumnsOf({"ownedtext", "Date", "Number"}, &problems);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->Number, 2);
    EXPECT_EQ(columns->Date, 0 + 1);
    // Texts[3] is OwnedText, the fourth text column.
    EXPECT_EQ(columns->Texts[3], 0);
    EXPECT_EQ(columns->TotalAmount, -1);
    char record[RecordLength];
    // Fields go by header position: "Ann" to OwnedText, "" to Date, "12" to Number; every column
    // left out keeps its empty-page value.
    ASSERT_TRUE(PageFromRow(*columns, {"Ann", "", "12"}, 2, record, &problems));
    PageRecord expected = EmptyPage();
    expected.Number = 12;
    expected.OwnedText = StoreFixed(QStringLiteral("Ann"), OwnedTextWidth);
    EXPECT_EQ(DecodeRecord(record), expected);

    // `problems` got nothing from the calls above, so it holds exactly these two lines: each
    // unknown name and each repeat is reported, not only the first.
    EXPECT_FALSE(ColumnsOf({"Number", "Numbr", "Number"}, &problems));
    EXPECT_EQ(problems.join(u'\n').toStdString(),
              "line 1: \"Numbr\" is no column of a page; the columns are Page, Number, TotalAmount, Date, "
              "ProfitText, PurchaseText, RecentText and OwnedText\n"
              "line 1: the column Number is named twice");
}

}  // namespace
}  // namespace tallimor
