// Number texts read and written: the forms accepted and refused, rounding, ranges.
#include "conversions/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tallimor {
namespace {

// The largest Amount in units. The amount tests also use its negation as the lowest amount that
// reads.
constexpr std::int64_t MaxUnits = std::numeric_limits<std::int64_t>::max();
constexpr double Infinity = std::numeric_limits<double>::infinity();

struct NumberCase {
    const char *text;
    std::optional<double> value;  // none: not a number
};

// Each case in the given locale, through IsNumberText and TextToDouble.
void ExpectNumbers(const QLocale &locale, std::initializer_list<NumberCase> cases)
{
    // The locale is set before any text is read, because the group and decimal separators and the
    // currency signs accepted depend on it. US English is put back at the end for later tests.
    SetUserLocale(locale);
    for (const NumberCase &c : cases) {
        QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(IsNumberText(text), c.value.has_value()) << c.text;
        EXPECT_EQ(TextToDouble(text), c.value) << c.text;
    }
    SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(NumberTexts, UsEnglishForms)
{
    // Grouping commas must fall every three digits, with at most three digits before the first
    // comma. So 1,234,567 reads, while 1,2, 12,34, 1234,567 and ,123 are refused; 0,123 reads as
    // 123. "$" may stand before or after the number, with a space, and on either side of a minus
    // sign. Parentheses mean negative, but never together with a minus. An exponent that
    // underflows (1E-400) reads as 0. Hex and the euro sign are refused here.
    ExpectNumbers(QLocale(QLocale::English, QLocale::UnitedStates), {
                                                                        {"0", 0},
                                                                        {" 12 ", 12},
                                                                        {"+5", 5},
                                                                        {"-5", -5},
                                                                        {"007", 7},
                                                                        {".5", 0.5},
                                                                        {"5.", 5},
                                                                        {"1,234.5", 1234.5},
                                                                        {"1,234,567", 1234567},
                                                                        {"0,123", 123},
                                                                        {"$1,234.57", 1234.57},
                                                                        {"$ 5", 5},
                                                                        {"5$", 5},
                                                                        {"-$5", -5},
                                                                        {"$-5", -5},
                                                                        {"(1,234.50)", -1234.5},
                                                                        {"($5)", -5},
                                                                        {"( 5 )", -5},
                                                                        {"1.5E+3", 1500},
                                                                        {"1.5e3", 1500},
                                                                        {"2E-2", 0.02},
                                                                        {"1E+308", 1e308},
                                                                        {"1E-400", 0},
                                                                        {"", std::nullopt},
                                                                        {"   ", std::nullopt},
                                                                        {"-", std::nullopt},
                                                                        {"+", std::nullopt},
                                                                        {".", std::nullopt},
                                                                        {",", std::nullopt},
                                                                        {"$", std::nullopt},
                                                                        {"()", std::nullopt},
                                                                        {"(5", std::nullopt},
                                                                        {"5)", std::nullopt},
                                                                        {"-(5)", std::nullopt},
                                                                        {"(-5)", std::nullopt},
                                                                        {"--5", std::nullopt},
                                                                        {"$$5", std::nullopt},
                                                                        {"1,2", std::nullopt},
                                                                        {"12,34", std::nullopt},
                                                                        {"1234,567", std::nullopt},
                                                                        {"1,234,5678", std::nullopt},
                                                                        {",123", std::nullopt},
                                                                        {"1.2.3", std::nullopt},
                                                                        {"5 5", std::nullopt},
                                                                        {"abc", std::nullopt},
                                                                        {"5abc", std::nullopt},
                                                                        {"1E", std::nullopt},
                                                                        {"1E+", std::nullopt},
                                                                        {"0x10", std::nullopt},
                                                                        {"5\u20AC", std::nullopt},
                                                                    });
}

TEST(NumberTexts, OutOfRangeIsStillANumberText)
{
    // An exponent too large for a double still counts as number text, but TextToDouble gives no
    // value for either sign. The largest double reads back exactly.
    EXPECT_TRUE(IsNumberText(QStringLiteral("1E+400")));
    EXPECT_FALSE(TextToDouble(QStringLiteral("1E+400")).has_value());
    EXPECT_FALSE(TextToDouble(QStringLiteral("-1E+400")).has_value());
    EXPECT_EQ(TextToDouble(QStringLiteral("1.7976931348623157E+308")), std::numeric_limits<double>::max());
}

TEST(NumberTexts, GermanForms)
{
    // German swaps the separators: "." groups and "," is the decimal point, so 1.5 and the US form
    // 1,234.5 are refused. The euro sign is read before or after the number, and "$" is read too.
    ExpectNumbers(QLocale(QLocale::German, QLocale::Germany), {
                                                                  {"1.234,5", 1234.5},
                                                                  {"1,5", 1.5},
                                                                  {"-0,25", -0.25},
                                                                  {"1.234 \u20AC", 1234},
                                                                  {"\u20AC5", 5},
                                                                  {"$1.234,57", 1234.57},
                                                                  {"(1.234,50)", -1234.5},
                                                                  {"1,5E+20", 1.5e20},
                                                                  {"1.5", std::nullopt},
                                                                  {"1,234.5", std::nullopt},
                                                              });
}

TEST(NumberTexts, FrenchForms)
{
    // French groups with a narrow no-break space, a no-break space or a plain space. "," is the
    // decimal point, so 1,234 is 1.234. A group of two digits ("1 23") is refused.
    ExpectNumbers(QLocale(QLocale::French, QLocale::France), {
                                                                 {"1\u202F234,5", 1234.5},
                                                                 {"1\u00A0234,5", 1234.5},
                                                                 {"1 234,5", 1234.5},
                                                                 {"1,234", 1.234},
                                                                 {"12,5 \u20AC", 12.5},
                                                                 {"12,5\u00A0\u20AC", 12.5},
                                                                 {"(1\u202F234,50)", -1234.5},
                                                                 {"1.5", std::nullopt},
                                                                 {"1 23", std::nullopt},
                                                             });
}

TEST(NumberTexts, AmountsRoundHalvesAwayFromZeroAsWritten)
{
    // An Amount holds ten-thousandths, so 1234.5678 is 12'345'678 units. A fifth decimal of 5
    // rounds away from zero, judged on the digits as written: 1.23455 gives 12'346, -1.23455 gives
    // -12'346 and 0.000049999 gives 0. 1.5E-4 is 0.00015, so it gives 2. A vast negative exponent
    // gives 0, not a failure.
    struct {
        const char *text;
        std::int64_t units;
    } cases[] = {
        {"0.00005", 1},
        {"-0.00005", -1},
        {"2.00005", 20'001},
        {"0.000049999", 0},
        {"1.23455", 12'346},
        {"-1.23455", -12'346},
        {"0.00015", 2},
        {"1.5E-4", 2},
        {"12345.67891", 123'456'789},
        {"1E-999999999999", 0},
        {"1234.5678", 12'345'678},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToAmount(QString::fromLatin1(c.text)), Amount{c.units}) << c.text;
}

TEST(NumberTexts, AmountRangeLimits)
{
    // MaxUnits is 922337203685477.5807. The text ending ...58074 rounds down to it, while ...58075
    // rounds past it and is refused. The low limit is -MaxUnits, not the int64 minimum, so
    // -...5808 is refused. 1E+15 and longer numbers lie beyond the range.
    struct {
        const char *text;
        std::optional<std::int64_t> units;
    } cases[] = {
        {"922337203685477.5807", MaxUnits},
        {"922,337,203,685,477.58074", MaxUnits},
        {"922337203685477.58075", std::nullopt},
        {"-922337203685477.5807", -MaxUnits},
        {"-922337203685477.5808", std::nullopt},
        {"1E+15", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1E+999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        auto expected = c.units ? std::optional(Amount{*c.units}) : std::nullopt;
        EXPECT_EQ(TextToAmount(QString::fromLatin1(c.text)), expected) << c.text;
    }
}

TEST(NumberTexts, DoublesToAmounts)
{
    // DoubleToAmount rounds halves away from zero as well (2.00005 gives 20'001), and turns -0.0
    // into 0. 9.2e14 still fits, while 1e15, NaN and both infinities give no amount.
    struct {
        double value;
        std::optional<std::int64_t> units;
    } cases[] = {
        {1234.5678, 12'345'678},
        {2.00005, 20'001},
        {-2.00005, -20'001},
        {-0.0, 0},
        {1e-300, 0},
        {9.2e14, 9'200'000'000'000'000'000},
        {1e15, std::nullopt},
        {-1e15, std::nullopt},
        {std::nan(""), std::nullopt},
        {Infinity, std::nullopt},
        {-Infinity, std::nullopt},
    };
    for (const auto &c : cases) {
        auto expected = c.units ? std::optional(Amount{*c.units}) : std::nullopt;
        EXPECT_EQ(DoubleToAmount(c.value), expected) << c.value;
    }
    // 12'345'678 units become 1234.5678. For each of these unit counts, up to 999'999'999'999'999,
    // the round trip through a double gives the same amount back.
    EXPECT_EQ(AmountToDouble(Amount{12'345'678}), 1234.5678);
    for (std::int64_t units : {1LL, -1LL, 12'345'678LL, 999'999'999'999'999LL})
        EXPECT_EQ(DoubleToAmount(AmountToDouble(Amount{units})), Amount{units}) << units;
}

TEST(NumberTexts, WholeNumbersRoundHalvesAwayFromZero)
{
    // TextToInt16 rounds halves away from zero before checking the range -32768..32767. So 32767.5
    // becomes 32768 and is refused, while 2.5 gives 3 and -2.5 gives -3.
    struct {
        const char *text;
        std::optional<std::int16_t> value;
    } cases[] = {
        {"32767", 32767},
        {"32767.4", 32767},
        {"32767.5", std::nullopt},
        {"-32768.4", -32768},
        {"-32768.5", std::nullopt},
        {"2.5", 3},
        {"-2.5", -3},
        {"0.4", 0},
        {"3.2767E+4", 32767},
        {"1E+5", std::nullopt},
        {"40000", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToInt16(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(NumberTexts, NegativeNumberText)
{
    struct {
        const char *text;
        // The sign counts even when the value is too large for a double ($ -1E+400 is negative). A
        // zero is never negative, even behind a minus or in parentheses. Text that is not a number
        // is not negative.
        bool negative;
    } cases[] = {
        {"-5", true},       {"(5)", true},  {"$ -1E+400", true}, {"-$1E+400", true},
        {"(1E+400)", true}, {"5", false},   {"1E+400", false},   {"-0", false},
        {"($0.00)", false}, {"abc", false}, {"-", false},        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsNegativeNumberText(QString::fromLatin1(c.text)), c.negative) << c.text;
}

TEST(NumberTexts, LeadingNumber)
{
    struct {
        const char *text;
        // LeadingNumber reads as much of the start of the text as forms a number, and gives 0 when
        // nothing does. At a bad group it stops, so 1,2 gives 1. An incomplete exponent is
        // dropped, so 1E+ gives 1. A currency sign is not read, so $5 gives 0. Overflow gives
        // ±infinity rather than failing.
        double value;
    } cases[] = {
        {"40000abc", 40000},
        {"32767.5", 32767.5},
        {"-40000", -40000},
        {"abc", 0},
        {"", 0},
        {"  12 34", 12},
        {"1,234", 1234},
        {"1,2", 1},
        {"1.5E+3x", 1500},
        {"1E+", 1},
        {"+7", 7},
        {".", 0},
        {"$5", 0},
        {"1E+400", Infinity},
        {"-1E+400", -Infinity},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LeadingNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(NumberTexts, GeneralForm)
{
    struct {
        double value;
        // NumberText keeps 15 significant digits: 1/3 gives 0.333333333333333, and 0.1+0.2 gives
        // 0.3. Below 1E-4, and from 1E+15 up, it switches to an exponent with a sign and at least
        // two digits (9.9E-05). 999999999999999.9 rounds at 15 digits to 1E+15. -0 is written as
        // 0, and the largest double shows 14 digits before its exponent.
        const char *text;
    } cases[] = {
        {1500, "1500"},
        {-62.5, "-62.5"},
        {187.5, "187.5"},
        {0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {1e-4, "0.0001"},
        {9.9e-5, "9.9E-05"},
        {1e-5, "1E-05"},
        {1234567.891, "1234567.891"},
        {999999999999999, "999999999999999"},
        {999999999999999.9, "1E+15"},
        {1e15, "1E+15"},
        {1.5e20, "1.5E+20"},
        {-1e-300, "-1E-300"},
        {std::numeric_limits<double>::max(), "1.7976931348623E+308"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NumberText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(NumberTexts, SignedNumberText)
{
    // A number that is not negative gets a leading space where a negative one gets "-". The int64
    // minimum is written in full.
    EXPECT_EQ(SignedNumberText(5), " 5");
    EXPECT_EQ(SignedNumberText(-5), "-5");
    EXPECT_EQ(SignedNumberText(0), " 0");
    EXPECT_EQ(SignedNumberText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace tallimor
