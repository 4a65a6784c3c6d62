// What the page display relies on: every text the conversions write reads back, in US
// English, the "C" locale, German and French.
#include "conversions/conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tallimor {
namespace {

constexpr std::int64_t MaxUnits = std::numeric_limits<std::int64_t>::max();

// A locale and the texts expected there for fixed values. Each value is named in the comment
// beside its field.
struct LocaleCase {
    const char *name;
    QLocale locale;
    // What FormatAmount, NumberText and DayToDateText write there.
    QString amount;          // 1234.5678
    QString negativeAmount;  // -1234.5
    QString number;          // -62.5
    QString exponent;        // 1.5E+20
    QString date;            // 1 January 1753
};

// Lets gtest print a case by its name in failure messages.
std::ostream &operator<<(std::ostream &out, const LocaleCase &c)
{
    return out << c.name;
}

class InEachLocale : public ::testing::TestWithParam<LocaleCase> {
protected:
    // Each case runs in its own locale, and TearDown puts US English back even when the test
    // fails.
    void SetUp() override { SetUserLocale(GetParam().locale); }
    void TearDown() override { SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

// The group separator expected in the French texts.
const QString NarrowNoBreakSpace = QStringLiteral("\u202F");

// The "C" locale writes just as US English does. The last argument names each instantiation after
// its name field.
INSTANTIATE_TEST_SUITE_P(
    Locales, InEachLocale,
    ::testing::Values(
        LocaleCase{"UsEnglish", QLocale(QLocale::English, QLocale::UnitedStates), "$1,234.57", "(1,234.50)",
                   "-62.5", "1.5E+20", "1/1/1753"},
        LocaleCase{"C", QLocale::c(), "$1,234.57", "(1,234.50)", "-62.5", "1.5E+20", "1/1/1753"},
        LocaleCase{"German", QLocale(QLocale::German, QLocale::Germany), "$1.234,57", "(1.234,50)", "-62,5",
                   "1,5E+20", "01.01.1753"},
        LocaleCase{"French", QLocale(QLocale::French, QLocale::France), "$1" + NarrowNoBreakSpace + "234,57",
                   "(1" + NarrowNoBreakSpace + "234,50)", "-62,5", "1,5E+20", "01/01/1753"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(InEachLocale, WritesTheLocalesForms)
{
    // FormatAmount writes two decimals, with "$" before the number and parentheses for a negative,
    // using the locale's own separators.
    EXPECT_EQ(FormatAmount(Amount{12'345'678}), GetParam().amount);
    EXPECT_EQ(FormatAmount(Amount{-12'345'000}), GetParam().negativeAmount);
    EXPECT_EQ(NumberText(-62.5), GetParam().number);
    EXPECT_EQ(NumberText(1.5e20), GetParam().exponent);
    EXPECT_EQ(DayToDateText(-53688), GetParam().date);
    // The US form 1/1/1753 reads in every one of these locales, including German and French.
    EXPECT_EQ(DateTextToDay(QStringLiteral("1/1/1753")), -53688);
}

TEST_P(InEachLocale, FormattedAmountReadsBackAtTwoDecimals)
{
    struct Case {
        // FormatAmount rounds to two decimals with halves away from zero. So 49 units (0.0049)
        // reads back as 0, while 50 units reads back as 0.01, which is 100 units. MaxUnits,
        // 922337203685477.5807, is written as ...477.58 and reads back as ...800 units, which
        // still fits.
        std::int64_t units, cents;  // the amount, and the amount at two decimals
    } cases[] = {
        {0, 0},
        {1, 0},
        {49, 0},
        {50, 100},
        {-49, 0},
        {-50, -100},
        {12'345'678, 12'345'700},
        {-12'345'000, -12'345'000},
        {10'000'000'000, 10'000'000'000},
        {9'999'999'950, 10'000'000'000},
        {MaxUnits, 9'223'372'036'854'775'800},
        {-MaxUnits, -9'223'372'036'854'775'800},
    };
    for (const Case &c : cases) {
        QString text = FormatAmount(Amount{c.units});
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(IsNumberText(text));
        EXPECT_EQ(TextToAmount(text), Amount{c.cents});
    }
}

TEST_P(InEachLocale, DateTextReadsBackAsTheSameDay)
{
    // Both ends of the day range, the days around 0, and days between them.
    for (std::int32_t day : {-657434, -53688, -1, 0, 1, 36526, 45000, 2958465}) {
        QString text = DayToDateText(day);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(IsDateText(text));
        EXPECT_EQ(DateTextToDay(text), day);
    }
}

TEST_P(InEachLocale, SignedNumberTextReadsBackAsTheSameNumber)
{
    for (int n : {-32768, -1, 0, 1, 9999, 32767}) {
        // TrimLeft drops the space SignedNumberText puts before a number that is not negative.
        QString text = TrimLeft(SignedNumberText(n));
        EXPECT_TRUE(IsNumberText(text)) << text.toStdString();
        EXPECT_EQ(TextToInt16(text), n) << text.toStdString();
    }
}

TEST_P(InEachLocale, NumberTextReadsBack)
{
    // Each text is written at 15 significant digits, so it reads back as the value rounded there,
    // not as the double first given. 5e-5 reads back as an amount of 1 unit. 1.5e20 and the lowest
    // double are too large for an amount.
    struct Case {
        double value;
        double reads;                       // the value at 15 significant digits
        std::optional<std::int64_t> units;  // TextToAmount of the text
    } cases[] = {
        {1500, 1500, 15'000'000},
        {-62.5, -62.5, -625'000},
        {187.5, 187.5, 1'875'000},
        {0.1, 0.1, 1'000},
        {1.0 / 3, 0.333333333333333, 3'333},
        {1e-4, 1e-4, 1},
        {5e-5, 5e-5, 1},
        {-1e-300, -1e-300, 0},
        {123456789012345, 123456789012345, 1'234'567'890'123'450'000},
        {1.5e20, 1.5e20, std::nullopt},
        {-1.7976931348623157e308, -1.7976931348623e308, std::nullopt},
    };
    for (const Case &c : cases) {
        QString text = NumberText(c.value);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(IsNumberText(text));
        EXPECT_EQ(TextToDouble(text), c.reads);
        EXPECT_EQ(TextToAmount(text), c.units ? std::optional(Amount{*c.units}) : std::nullopt);
    }
}

}  // namespace
}  // namespace tallimor
