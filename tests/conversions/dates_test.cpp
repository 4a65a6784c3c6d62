// Date texts read and written: the forms accepted and refused, the day number range.
#include "conversions/conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tallimor {
namespace {

struct DateCase {
    const char *text;
    std::optional<std::int32_t> day;  // none: not a date
};

// Each text is checked twice: whether IsDateText accepts it, and which day DateTextToDay gives. A
// failed EXPECT does not stop the loop, so US English is always put back for the tests that
// follow.
void ExpectDates(const QLocale &locale, std::initializer_list<DateCase> cases)
{
    SetUserLocale(locale);
    for (const DateCase &c : cases) {
        QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(IsDateText(text), c.day.has_value()) << c.text;
        EXPECT_EQ(DateTextToDay(text), c.day) << c.text;
    }
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(DateTexts, UsEnglishForms)
{
    // Day 0 is 12/30/1899, so 12/29/1899 is -1 and 1/2/1900 is 3. The order is month/day/year, and
    // "/", "-" and "." are each read but never mixed. Two-digit years 00 to 29 fall in the 2000s
    // (1/1/29 is 47119) and 30 to 99 in the 1900s (1/1/30 is 10959). A time after the date leaves
    // the day unchanged, but a bare hour with no minutes and no AM/PM is refused. Four-digit years
    // run from 0100 to 9999, and 2/29/1900 is refused because 1900 has no leap day.
    ExpectDates(QLocale(QLocale::English, QLocale::UnitedStates),
                {
                    {"1/1/1753", -53688},
                    {"12/29/1899", -1},
                    {"12-30-1899", 0},
                    {"12.31.1899", 1},
                    {"01/02/1900", 3},
                    {" 1/1/1753 ", -53688},
                    {"1/ 2/1900", 3},
                    {"1899-12-31", 1},
                    {"1900-1-2", 3},
                    {"1/1/00", 36526},
                    {"1/1/29", 47119},
                    {"1/1/30", 10959},
                    {"12/31/99", 36525},
                    {"2/29/2000", 36585},
                    {"1/1/100", -657434},
                    {"12/31/9999", 2958465},
                    {"1/1/1753 10:30", -53688},
                    {"1/1/1753 10:30:15 PM", -53688},
                    {"1/1/1753 10 am", -53688},
                    {"1/1/1753 23:59:59.5", -53688},
                    {"1753-01-01T10:00", -53688},
                    {"", std::nullopt},
                    {"1/1", std::nullopt},
                    {"1/1/1753/1", std::nullopt},
                    {"1/1-1753", std::nullopt},
                    {"1//1753", std::nullopt},
                    {"13/1/2000", std::nullopt},
                    {"2/30/2000", std::nullopt},
                    {"2/29/1900", std::nullopt},
                    {"1/1/0099", std::nullopt},
                    {"1/1/10000", std::nullopt},
                    {"1753/1/1753", std::nullopt},
                    {"1/1753/1", std::nullopt},
                    {"1/1/1753x", std::nullopt},
                    {"1/1/1753 10", std::nullopt},
                    {"1/1/1753 25:00", std::nullopt},
                    {"1/1/1753 13 PM", std::nullopt},
                    {"1/1/1753 10:60", std::nullopt},
                    {"1/1/1753T10:00", std::nullopt},
                    {"abc", std::nullopt},
                    {"1 1 1753", std::nullopt},
                    {"1/1/99999999999999999999", std::nullopt},
                    {"1/1/1753 99999999999:00", std::nullopt},
                });
}

TEST(DateTexts, GermanForms)
{
    // In German the order is day.month.year, so 2.1.1900 is 2 January (day 3). Slashes are read in
    // the same order, so 1/13/2000 is refused as month 13. The year-first form with dashes still
    // reads.
    ExpectDates(QLocale(QLocale::German, QLocale::Germany), {
                                                                {"31.12.1899", 1},
                                                                {"2.1.1900", 3},
                                                                {"02/01/1900", 3},
                                                                {"1899-12-31", 1},
                                                                {"1/13/2000", std::nullopt},
                                                            });
}

TEST(DateTexts, YearFirstLocale)
{
    // In a year-first locale, dates are written year/month/day with the month and day padded to
    // two digits.
    SetUserLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    EXPECT_EQ(DayToDateText(-53688), "1753/01/01");
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // A leading group taken as a year: "00/1/2" is 2 January 2000 (day 36527). When the year comes
    // last, the order is month then day: 2/1/1900 gives 33, which is 1 February, since 1/1/1900 is
    // day 2 and January has 31 days.
    ExpectDates(QLocale(QLocale::Japanese, QLocale::Japan), {
                                                                {"1753/01/01", -53688},
                                                                {"1/1/1753", -53688},
                                                                {"00/1/2", 36527},
                                                                {"1/2/1900", 3},
                                                                {"2/1/1900", 33},
                                                            });
}

TEST(DateTexts, DaysOutsideTheYearsHaveNoText)
{
    // Day numbers with text run from -657434 (1/1/0100) to 2958465 (12/31/9999). One day past
    // either end, and both int32 extremes, give an empty QString.
    for (std::int32_t day : {std::numeric_limits<std::int32_t>::min(), -657435, 2958466,
                             std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(DayToDateText(day), QString()) << day;
    // Even year 100 is written with four digits.
    EXPECT_EQ(DayToDateText(-657434), "1/1/0100");
    EXPECT_EQ(DayToDateText(2958465), "12/31/9999");
}

}  // namespace
}  // namespace tallimor
