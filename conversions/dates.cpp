// Date texts and day numbers, in the order of the user's locale.
#include "conversions/conversions.h"

#include <QDate>

#include <algorithm>
#include <charconv>

namespace tallimor {

namespace {

// The order of the three parts in the locale's short date; MonthDayYear stands unless MakeForms
// finds the year or the day ahead of the others.
enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// How the locale writes a short date, taken from its short-date format.
struct DateForms {
    // Kept so that UserForms can tell when the user's locale has changed and the forms must be
    // rebuilt.
    QLocale locale;
    DateOrder order = DateOrder::MonthDayYear;
    bool padDay = false;  // "01" rather than "1"
    bool padMonth = false;
    char separator = '/';  // one of "/", "-", "."
    QString am, pm;
};

bool IsDateSeparator(QChar c)
{
    return c == u'/' || c == u'-' || c == u'.';
}

// Scans the short-date format left to right: text between single quotes is skipped, a run of one
// letter is one field, and only the first run of each of d, M and y is recorded. For "dd.MM.yyyy"
// this gives dayAt 0, monthAt 3, yearAt 6, both paddings on, separator '.', and order
// DayMonthYear.
DateForms MakeForms(const QLocale &locale)
{
    DateForms forms;
    forms.locale = locale;
    forms.am = locale.amText();
    forms.pm = locale.pmText();

    const QString format = locale.dateFormat(QLocale::ShortFormat);
    qsizetype dayAt = -1, monthAt = -1, yearAt = -1;
    bool quoted = false, separatorSeen = false;
    for (qsizetype i = 0; i < format.size();) {
        QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || (c != u'd' && c != u'M' && c != u'y')) {
            // The first separator after the first field is the one written.
            if (!quoted && !separatorSeen && (dayAt >= 0 || monthAt >= 0 || yearAt >= 0) &&
                IsDateSeparator(c)) {
                forms.separator = static_cast<char>(c.unicode());
                separatorSeen = true;
            }
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        // A run of exactly two letters means a zero-padded number; "d" stays unpadded, and so do
        // longer runs such as "dddd".
        if (c == u'd' && dayAt < 0) {
            dayAt = i;
            forms.padDay = run == 2;
        } else if (c == u'M' && monthAt < 0) {
            monthAt = i;
            forms.padMonth = run == 2;
        } else if (c == u'y' && yearAt < 0) {
            yearAt = i;
        }
        i += run;
    }
    // A missing day or month field keeps its position at -1, so the year-first order needs all
    // three fields present.
    if (yearAt >= 0 && yearAt < dayAt && yearAt < monthAt)
        forms.order = DateOrder::YearMonthDay;
    else if (dayAt >= 0 && monthAt >= 0 && dayAt < monthAt)
        forms.order = DateOrder::DayMonthYear;
    return forms;
}

const DateForms &UserForms()
{
    // Built once, then rebuilt whenever UserLocale no longer equals the cached locale, for example
    // after SetUserLocale.
    static DateForms forms = MakeForms(UserLocale());
    if (!(forms.locale == UserLocale()))
        forms = MakeForms(UserLocale());
    return forms;
}

const QDate &Epoch()
{
    // Day 0; 1 January 1900 is day 2.
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

constexpr int FirstYear = 100;
constexpr int LastYear = 9999;

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Up to `most` digits at s[i]; the count read, 0 when none or too many.
int ReadNumber(QStringView s, qsizetype &i, int most, int &value)
{
    // Stops at the first non-digit and leaves i there. A run longer than `most` fails: with most
    // 2, "123" returns 0 after reading two digits.
    int count = 0;
    value = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++count) {
        if (count == most)
            return 0;
        value = value * 10 + (s[i].unicode() - u'0');
    }
    return count;
}

qsizetype SkipBlanks(QStringView s, qsizetype i)
{
    while (i < s.size() && s[i] == u' ')
        ++i;
    return i;
}

bool MeridiemAt(QStringView s, const DateForms &forms, bool &afternoon)
{
    // The rest of the text must be the whole word, with case ignored. Empty locale words are
    // skipped, so they never match.
    for (QStringView word : {QStringView(u"AM"), QStringView(forms.am)}) {
        if (!word.isEmpty() && s.compare(word, Qt::CaseInsensitive) == 0) {
            afternoon = false;
            return true;
        }
    }
    for (QStringView word : {QStringView(u"PM"), QStringView(forms.pm)}) {
        if (!word.isEmpty() && s.compare(word, Qt::CaseInsensitive) == 0) {
            afternoon = true;
            return true;
        }
    }
    return false;
}

// A time of day: "h:mm", "h:mm:ss" (seconds may have a fraction), each with an optional
// AM/PM, or "h AM".
bool IsTimeText(QStringView s, const DateForms &forms)
{
    qsizetype i = 0;
    int hour = 0, minute = 0, second = 0;
    // "13:05" passes (a clock time up to 23), "7 PM" passes, but "13 PM" and a bare "7" fail.
    if (ReadNumber(s, i, 2, hour) == 0)
        return false;
    bool clock = false;
    if (i < s.size() && s[i] == u':') {
        ++i;
        if (ReadNumber(s, i, 2, minute) == 0 || minute > 59)
            return false;
        clock = true;
        if (i < s.size() && s[i] == u':') {
            ++i;
            if (ReadNumber(s, i, 2, second) == 0 || second > 59)
                return false;
            if (i < s.size() && s[i] == u'.') {
                int fraction = 0;
                ++i;
                if (ReadNumber(s, i, 9, fraction) == 0)
                    return false;
            }
        }
    }
    i = SkipBlanks(s, i);
    if (i == s.size())
        return clock && hour <= 23;
    bool afternoon = false;
    return MeridiemAt(s.sliced(i), forms, afternoon) && hour >= 1 && hour <= 12;
}

int FullYear(int year, int digits)
{
    // Two-digit years 00-29 fall in the 2000s and 30-99 in the 1900s: "29" gives 2029, "30" gives
    // 1930. A three-digit "099" stays 99 and is rejected later by FirstYear.
    if (digits > 2)
        return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

}  // namespace

// Three parts of 1-4 digits with the same "/", "-" or "." between them (blanks may follow
// each); a year of three or four digits comes first (year, month, day) or last (month and
// day in the locale's order), otherwise the locale's order decides. A time may follow.
std::optional<std::int32_t> DateTextToDay(const QString &text)
{
    const DateForms &forms = UserForms();
    QStringView s(text);
    while (!s.isEmpty() && s.front() == u' ')
        s = s.sliced(1);
    while (!s.isEmpty() && s.back() == u' ')
        s.chop(1);

    int value[3] = {};
    int digits[3] = {};
    QChar separator;
    qsizetype i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            // The second separator must match the first, so "1/2-2020" fails.
            if (i >= s.size() || !IsDateSeparator(s[i]) || (part == 2 && s[i] != separator))
                return std::nullopt;
            separator = s[i];
            i = SkipBlanks(s, i + 1);
        }
        digits[part] = ReadNumber(s, i, 4, value[part]);
        if (digits[part] == 0)
            return std::nullopt;
    }
    if (i < s.size()) {
        const bool iso = digits[0] > 2;
        // Anything after the date must start with a blank, or with 'T' when the first part has
        // more than two digits, and the rest must be a time of day.
        if (s[i] != u' ' && !(iso && s[i] == u'T'))
            return std::nullopt;
        if (!IsTimeText(s.sliced(SkipBlanks(s, i + 1)), forms))
            return std::nullopt;
    }

    // The middle part is never a year, and a year cannot stand both first and last.
    if (digits[1] > 2 || (digits[0] > 2 && digits[2] > 2))
        return std::nullopt;
    int year = 0, month = 0, day = 0;
    // A long first part, or a year-first locale with a short last part, puts the year first:
    // "20/01/05" gives 5 January 2020 there. Otherwise the year is last, and "31/12/99" in a
    // day-first locale gives 31 December 1999.
    if (digits[0] > 2 || (digits[2] <= 2 && forms.order == DateOrder::YearMonthDay)) {
        year = FullYear(value[0], digits[0]);
        month = value[1];
        day = value[2];
    } else {
        year = FullYear(value[2], digits[2]);
        const bool dayFirst = forms.order == DateOrder::DayMonthYear;
        day = dayFirst ? value[0] : value[1];
        month = dayFirst ? value[1] : value[0];
    }
    // QDate::isValid rejects days such as 31 April and 29 February in a common year.
    if (year < FirstYear || year > LastYear || !QDate::isValid(year, month, day))
        return std::nullopt;
    return static_cast<std::int32_t>(Epoch().daysTo(QDate(year, month, day)));
}

bool IsDateText(const QString &text)
{
    return DateTextToDay(text).has_value();
}

QString DayToDateText(std::int32_t day)
{
    static const qint64 firstDay = Epoch().daysTo(QDate(FirstYear, 1, 1));
    static const qint64 lastDay = Epoch().daysTo(QDate(LastYear, 12, 31));
    // The bounds are the day numbers of 1 January 100 and 31 December 9999, computed once.
    if (day < firstDay || day > lastDay)
        return {};
    int year = 0, month = 0, dayOfMonth = 0;
    Epoch().addDays(day).getDate(&year, &month, &dayOfMonth);

    const DateForms &forms = UserForms();
    // Part positions: year-first gives year 0, month 1, day 2; day-first gives day 0, month 1,
    // year 2; otherwise month 0, day 1, year 2.
    const int yearPart = forms.order == DateOrder::YearMonthDay ? 0 : 2;
    const int dayPart = forms.order == DateOrder::DayMonthYear ? 0 : yearPart == 0 ? 2 : 1;
    const int monthPart = 3 - yearPart - dayPart;
    int values[3] = {}, widths[3] = {};
    values[yearPart] = year;
    widths[yearPart] = 4;
    values[monthPart] = month;
    widths[monthPart] = forms.padMonth ? 2 : 1;
    values[dayPart] = dayOfMonth;
    widths[dayPart] = forms.padDay ? 2 : 1;

    // At most ten characters are written: four for the year, two each for month and day, and two
    // separators.
    char buffer[16];
    char *end = buffer;
    for (int part = 0; part < 3; ++part) {
        if (part > 0)
            *end++ = forms.separator;
        char digits[8];
        // to_chars writes no padding, so zeros are added up to the width first: the year 100
        // becomes "0100", and month 3 becomes "03" when padMonth is set.
        char *last = std::to_chars(digits, digits + sizeof digits, values[part]).ptr;
        for (auto fill = widths[part] - (last - digits); fill > 0; --fill)
            *end++ = '0';
        end = std::copy(digits, last, end);
    }
    return QString::fromLatin1(buffer, end - buffer);
}

}  // namespace tallimor
