// Conversions between the texts shown in the field boxes and the values kept in a page:
// numbers, amounts, dates and fixed-width texts. They follow the user's locale.
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace tallimor {

// The locale that number and date texts follow. Starts as QLocale::system(); the "C"/POSIX
// locale counts as US English. Tests set another one.
const QLocale &UserLocale();
void SetUserLocale(const QLocale &locale);

// A signed amount held at exactly four decimal places: a count of ten-thousandths.
struct Amount {
    std::int64_t units = 0;  // value × 10000
    friend bool operator==(Amount, Amount) = default;
};
inline constexpr std::int64_t AmountUnitsPerWhole = 10000;

// Number texts: blanks around, a leading sign, the locale's decimal and group separators,
// "$" or the locale's currency symbol, parentheses for a negative value, an exponent.
bool IsNumberText(const QString &text);
// Fails (no value) on a text that is not a number, the empty text included, and on a number
// beyond the float64 range.
std::optional<double> TextToDouble(const QString &text);
// The value of the number the text begins with (after leading blanks); 0 when none, an
// infinity of its sign beyond the float64 range.
double LeadingNumber(const QString &text);
// Whether a number text's value is below zero, however far beyond the float64 range; false for
// a text that is not a number.
bool IsNegativeNumberText(const QString &text);
// A number text rounded to a whole number (halves away from zero) within -32768..32767.
std::optional<std::int16_t> TextToInt16(const QString &text);

// Rounded to four decimals, halves away from zero; no value outside Amount's range.
std::optional<Amount> TextToAmount(const QString &text);
std::optional<Amount> DoubleToAmount(double value);
double AmountToDouble(Amount amount);
// "$#,##0.00;(#,##0.00)" with the locale's separators: "$1,234.57", "(1,234.50)".
QString FormatAmount(Amount amount);

// Date texts: the locale's numeric order with "/", "-" or "." between the parts, two- or
// four-digit years, ISO "yyyy-mm-dd", a time of day after the date (dropped).
// Years 100 to 9999. Day numbers count whole days from 30 December 1899.
bool IsDateText(const QString &text);
std::optional<std::int32_t> DateTextToDay(const QString &text);
// The locale's short date with a four-digit year; empty for a day outside the years 100-9999.
QString DayToDateText(std::int32_t day);

// General form: at most 15 significant digits; exponent form outside 1E-4 .. 1E+15.
QString NumberText(double value);
// The digits behind a sign position: " 12" or "-12".
QString SignedNumberText(std::int64_t value);

QString TrimBoth(const QString &text);
QString TrimLeft(const QString &text);
QString TrimRight(const QString &text);
QString UpperCase(const QString &text);
// The first `width` characters of text, or text filled on the right with blanks to `width`.
QString StoreFixed(const QString &text, int width);

// The 8-bit code page of page files (windows-1252). A character it cannot hold becomes "?";
// the result of EncodeCodePage(text, width) is exactly `width` bytes (cut, or blank-filled).
QByteArray EncodeCodePage(const QString &text, int width);
QString DecodeCodePage(const QByteArray &bytes);

}  // namespace tallimor
