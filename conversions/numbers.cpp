// Number texts, amounts and the general number form, in the user's locale.
//
// A number text is read into its decimal digits and a power of ten, so that amounts and
// whole numbers are rounded from the digits as written, never from a float64 made of them.
#include "conversions/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace tallimor {

namespace {

constexpr char16_t NoBreakSpace = 0x00A0;
constexpr char16_t NarrowNoBreakSpace = 0x202F;

bool IsSpaceLike(QChar c)
{
    return c == u' ' || c == NoBreakSpace || c == NarrowNoBreakSpace;
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The separators, signs and currency symbol of one locale.
struct NumberForms {
    QLocale locale;
    QString decimal;
    QString group;            // empty: no grouping
    bool spaceGroup = false;  // the group separator is a kind of space; any of them stands for it
    QString currency;         // besides "$", accepted everywhere
    QString minus;            // besides "-"
    QString plus;             // besides "+"
};

NumberForms MakeForms(const QLocale &locale)
{
    NumberForms forms;
    forms.locale = locale;
    forms.decimal = locale.decimalPoint();
    if (forms.decimal.isEmpty())
        forms.decimal = QStringLiteral(".");
    forms.group = locale.groupSeparator();
    if (forms.group == forms.decimal)
        forms.group.clear();
    forms.spaceGroup = forms.group.size() == 1 && IsSpaceLike(forms.group[0]);
    forms.currency = locale.currencySymbol();
    forms.minus = locale.negativeSign();
    forms.plus = locale.positiveSign();
    return forms;
}

const NumberForms &UserForms()
{
    static NumberForms forms = MakeForms(UserLocale());
    if (!(forms.locale == UserLocale()))
        forms = MakeForms(UserLocale());
    return forms;
}

// The forms of the text std::to_chars writes.
const NumberForms &PlainForms()
{
    static const NumberForms forms = [] {
        NumberForms plain;
        plain.locale = QLocale::c();
        plain.decimal = QStringLiteral(".");
        return plain;
    }();
    return forms;
}

bool At(QStringView s, qsizetype i, QStringView token)
{
    return !token.isEmpty() && s.sliced(i).startsWith(token);
}

// A number read from text: value = ±digits × 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zero; empty for zero
    std::int64_t exponent = 0;
};

// Largest power of ten an exponent is taken at: far beyond any float64, small enough to add.
constexpr std::int64_t ExponentLimit = 1'000'000'000;

qsizetype SkipSpaces(QStringView s, qsizetype i)
{
    while (i < s.size() && IsSpaceLike(s[i]))
        ++i;
    return i;
}

// Length of the sign at s[i], 0 when none; sets negative.
qsizetype SignAt(QStringView s, qsizetype i, const NumberForms &forms, bool &negative)
{
    if (i >= s.size())
        return 0;
    if (s[i] == u'-' || s[i] == u'+') {
        negative = s[i] == u'-';
        return 1;
    }
    if (At(s, i, forms.minus)) {
        negative = true;
        return forms.minus.size();
    }
    if (At(s, i, forms.plus)) {
        negative = false;
        return forms.plus.size();
    }
    return 0;
}

qsizetype CurrencyAt(QStringView s, qsizetype i, const NumberForms &forms)
{
    if (At(s, i, u"$"))
        return 1;
    return At(s, i, forms.currency) ? forms.currency.size() : 0;
}

qsizetype GroupSeparatorAt(QStringView s, qsizetype i, const NumberForms &forms)
{
    if (forms.spaceGroup)
        return i < s.size() && IsSpaceLike(s[i]) ? 1 : 0;
    return At(s, i, forms.group) ? forms.group.size() : 0;
}

// Exactly three digits at s[i], then no further digit.
bool ThreeDigitsAt(QStringView s, qsizetype i)
{
    if (i + 3 > s.size())
        return false;
    for (qsizetype k = i; k < i + 3; ++k)
        if (!IsDigit(s[k]))
            return false;
    return i + 3 == s.size() || !IsDigit(s[i + 3]);
}

// Reads digits, group separators (1-3 digits before the first, three between and after) and
// a decimal separator from s[i], leaving i behind them. False when there is no digit.
bool ScanMantissa(QStringView s, qsizetype &i, Decimal &number, const NumberForms &forms)
{
    bool anyDigit = false;
    int run = 0;  // digits since the start or the last group separator
    bool grouped = false;
    for (;;) {
        if (i < s.size() && IsDigit(s[i])) {
            if (s[i] != u'0' || !number.digits.empty())
                number.digits.push_back(static_cast<char>(s[i].unicode()));
            anyDigit = true;
            ++run;
            ++i;
            continue;
        }
        qsizetype length = run > 0 ? GroupSeparatorAt(s, i, forms) : 0;
        if (length > 0 && (grouped ? run == 3 : run <= 3) && ThreeDigitsAt(s, i + length)) {
            i += length;
            grouped = true;
            run = 0;
            continue;
        }
        break;
    }
    if (At(s, i, forms.decimal) &&
        (anyDigit || (i + forms.decimal.size() < s.size() && IsDigit(s[i + forms.decimal.size()])))) {
        i += forms.decimal.size();
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            if (s[i] != u'0' || !number.digits.empty())
                number.digits.push_back(static_cast<char>(s[i].unicode()));
            --number.exponent;
            anyDigit = true;
        }
    }
    return anyDigit;
}

// An exponent "E", a sign, digits at s[i]; leaves i unchanged when there is none.
void ScanExponent(QStringView s, qsizetype &i, Decimal &number)
{
    if (i >= s.size() || (s[i] != u'E' && s[i] != u'e'))
        return;
    qsizetype k = i + 1;
    bool negative = false;
    if (k < s.size() && (s[k] == u'+' || s[k] == u'-'))
        negative = s[k++] == u'-';
    if (k >= s.size() || !IsDigit(s[k]))
        return;
    std::int64_t power = 0;
    for (; k < s.size() && IsDigit(s[k]); ++k)
        power = std::min(power * 10 + (s[k].unicode() - u'0'), ExponentLimit);
    number.exponent += negative ? -power : power;
    i = k;
}

// A whole number text: blanks around; a sign, a currency symbol and an opening parenthesis
// before the digits, in any order but no sign with parentheses; a currency symbol and the
// closing parenthesis after them; blanks between these parts.
std::optional<Decimal> ParseNumber(QStringView s, const NumberForms &forms)
{
    Decimal number;
    bool signed_ = false, currency = false, parenthesis = false;
    qsizetype i = SkipSpaces(s, 0);
    for (;;) {
        qsizetype length = 0;
        if (!signed_ && !parenthesis && (length = SignAt(s, i, forms, number.negative)) > 0) {
            signed_ = true;
        } else if (!currency && (length = CurrencyAt(s, i, forms)) > 0) {
            currency = true;
        } else if (!signed_ && !parenthesis && i < s.size() && s[i] == u'(') {
            parenthesis = true;
            length = 1;
        } else {
            break;
        }
        i = SkipSpaces(s, i + length);
    }
    if (!ScanMantissa(s, i, number, forms))
        return std::nullopt;
    ScanExponent(s, i, number);
    bool closed = false;
    for (;;) {
        i = SkipSpaces(s, i);
        qsizetype length = 0;
        if (!currency && (length = CurrencyAt(s, i, forms)) > 0) {
            currency = true;
            i += length;
        } else if (parenthesis && !closed && i < s.size() && s[i] == u')') {
            closed = true;
            ++i;
        } else {
            break;
        }
    }
    if (i != s.size() || parenthesis != closed)
        return std::nullopt;
    if (parenthesis)
        number.negative = true;
    return number;
}

// The float64 nearest to the number; no value beyond the float64 range (tiny values give 0).
std::optional<double> ToDouble(const Decimal &number)
{
    double value = 0.0;
    if (!number.digits.empty()) {
        std::string text = number.digits;
        text += 'e';
        text += std::to_string(number.exponent);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range) {
            if (number.exponent + static_cast<std::int64_t>(number.digits.size()) > 0)
                return std::nullopt;
            value = 0.0;
        } else if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return number.negative ? -value : value;
}

// |number| × 10^places rounded to a whole number, halves away from zero; no value above limit.
std::optional<std::uint64_t> RoundedMagnitude(const Decimal &number, int places, std::uint64_t limit)
{
    const auto count = static_cast<std::int64_t>(number.digits.size());
    if (count == 0)
        return 0;
    // Digits before the rounding point; 20 or more make at least 10^19, beyond every limit.
    const std::int64_t kept = count + number.exponent + places;
    if (kept > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::int64_t k = 0; k < kept; ++k)
        value = value * 10 + (k < count ? static_cast<std::uint64_t>(number.digits[k] - '0') : 0);
    if (kept >= 0 && kept < count && number.digits[kept] >= '5')
        ++value;
    if (value > limit)
        return std::nullopt;
    return value;
}

constexpr std::uint64_t AmountLimit = std::numeric_limits<std::int64_t>::max();

std::optional<Amount> ToAmount(const Decimal &number)
{
    auto magnitude = RoundedMagnitude(number, 4, AmountLimit);
    if (!magnitude)
        return std::nullopt;
    auto units = static_cast<std::int64_t>(*magnitude);
    return Amount{number.negative ? -units : units};
}

}  // namespace

bool IsNumberText(const QString &text)
{
    return ParseNumber(text, UserForms()).has_value();
}

std::optional<double> TextToDouble(const QString &text)
{
    auto number = ParseNumber(text, UserForms());
    if (!number)
        return std::nullopt;
    return ToDouble(*number);
}

bool IsNegativeNumberText(const QString &text)
{
    const auto number = ParseNumber(text, UserForms());
    return number && number->negative && !number->digits.empty();
}

double LeadingNumber(const QString &text)
{
    const NumberForms &forms = UserForms();
    Decimal number;
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    i += SignAt(text, i, forms, number.negative);
    if (!ScanMantissa(text, i, number, forms))
        return 0.0;
    ScanExponent(text, i, number);
    if (auto value = ToDouble(number))
        return *value;
    return number.negative ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
}

std::optional<std::int16_t> TextToInt16(const QString &text)
{
    auto number = ParseNumber(text, UserForms());
    if (!number)
        return std::nullopt;
    auto magnitude = RoundedMagnitude(*number, 0, number->negative ? 32768 : 32767);
    if (!magnitude)
        return std::nullopt;
    auto value = static_cast<int>(*magnitude);
    return static_cast<std::int16_t>(number->negative ? -value : value);
}

std::optional<Amount> TextToAmount(const QString &text)
{
    auto number = ParseNumber(text, UserForms());
    if (!number)
        return std::nullopt;
    return ToAmount(*number);
}

// Rounds the shortest decimal that reads back as the value, so 2.00005 rounds up as written.
std::optional<Amount> DoubleToAmount(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return std::nullopt;
    char16_t text[sizeof buffer];
    std::copy(buffer, end, text);
    auto number = ParseNumber(QStringView(text, end - buffer), PlainForms());
    if (!number)
        return std::nullopt;
    return ToAmount(*number);
}

double AmountToDouble(Amount amount)
{
    return static_cast<double>(amount.units) / AmountUnitsPerWhole;
}

QString FormatAmount(Amount amount)
{
    const NumberForms &forms = UserForms();
    const bool negativeUnits = amount.units < 0;
    const std::uint64_t magnitude = negativeUnits ? 0 - static_cast<std::uint64_t>(amount.units)
                                                  : static_cast<std::uint64_t>(amount.units);
    const std::uint64_t cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    const bool negative = negativeUnits && cents != 0;

    char whole[24];
    auto end = std::to_chars(whole, whole + sizeof whole, cents / 100).ptr;
    const auto digits = static_cast<int>(end - whole);

    QString text;
    text.reserve(digits + digits / 3 * forms.group.size() + forms.decimal.size() + 4);
    text += QLatin1Char(negative ? '(' : '$');
    for (int k = 0; k < digits; ++k) {
        if (k > 0 && (digits - k) % 3 == 0)
            text += forms.group;
        text += QLatin1Char(whole[k]);
    }
    text += forms.decimal;
    text += QLatin1Char(static_cast<char>('0' + cents % 100 / 10));
    text += QLatin1Char(static_cast<char>('0' + cents % 10));
    if (negative)
        text += QLatin1Char(')');
    return text;
}

// At most 15 significant digits, trailing zeros dropped; the exponent form ("1.5E+20",
// "1E-05") below 1E-4 and from 1E+15 on; the locale's decimal separator, no grouping.
QString NumberText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == 0)
        value = 0;  // no "-0"
    char buffer[64];
    char *end = nullptr;
    for (int precision = 15;; --precision) {
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision).ptr;
        // Next to the largest float64, rounding up at 15 digits can go beyond the range.
        double back = 0;
        if (std::abs(value) < 1e308 || std::from_chars(buffer, end, back).ec == std::errc())
            break;
    }
    const QString &decimal = UserForms().decimal;
    QString text;
    text.reserve(end - buffer + decimal.size());
    for (const char *p = buffer; p != end; ++p) {
        if (*p == '.')
            text += decimal;
        else
            text += QLatin1Char(*p == 'e' ? 'E' : *p);
    }
    return text;
}

}  // namespace tallimor
