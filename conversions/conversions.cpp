// The user's locale, fixed-width texts and the 8-bit code page of page files.
#include "conversions/conversions.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tallimor {

namespace {

// The "C"/POSIX locale has no currency and a day-month-name date: it counts as US English.
QLocale Effective(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QLocale &StoredLocale()
{
    static QLocale locale = Effective(QLocale::system());
    return locale;
}

constexpr char16_t Blank = u' ';

qsizetype FirstNonBlank(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == Blank)
        ++i;
    return i;
}

qsizetype EndWithoutBlanks(const QString &text, qsizetype from)
{
    qsizetype end = text.size();
    while (end > from && text[end - 1] == Blank)
        --end;
    return end;
}

// windows-1252 as Qt decodes it, and the way back. Every byte decodes to one character
// (the five bytes the code page leaves undefined to U+0081 and the like), so the way back
// is one byte per character.
class CodePage {
public:
    CodePage()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = static_cast<char>(b);
        QStringDecoder decoder("windows-1252");
        QString decoded = decoder.isValid() ? decoder.decode(all) : QString();
        if (decoded.size() != 256)
            decoded = QString::fromLatin1(all);  // a Qt without the code page: its Latin-1 part
        fromLatin_.fill('?');
        for (int b = 0; b < 256; ++b) {
            char16_t u = decoded[b].unicode();
            toUnicode_[b] = u;
            if (u < 256)
                fromLatin_[u] = static_cast<char>(b);
            else
                fromOther_.emplace_back(u, static_cast<char>(b));
        }
        std::sort(fromOther_.begin(), fromOther_.end());
    }

    char16_t ToUnicode(unsigned char b) const { return toUnicode_[b]; }

    char FromUnicode(char16_t u) const
    {
        if (u < 256)
            return fromLatin_[u];
        auto it = std::lower_bound(fromOther_.begin(), fromOther_.end(), u,
                                   [](const auto &entry, char16_t key) { return entry.first < key; });
        return it != fromOther_.end() && it->first == u ? it->second : '?';
    }

private:
    std::array<char16_t, 256> toUnicode_{};
    std::array<char, 256> fromLatin_{};                 // U+0000..U+00FF
    std::vector<std::pair<char16_t, char>> fromOther_;  // the rest, sorted
};

const CodePage &Page1252()
{
    static const CodePage page;
    return page;
}

}  // namespace

const QLocale &UserLocale()
{
    return StoredLocale();
}

void SetUserLocale(const QLocale &locale)
{
    StoredLocale() = Effective(locale);
}

QString SignedNumberText(std::int64_t value)
{
    if (value < 0)
        return QString::number(value);
    return QLatin1Char(' ') + QString::number(value);
}

QString TrimBoth(const QString &text)
{
    qsizetype start = FirstNonBlank(text);
    return text.mid(start, EndWithoutBlanks(text, start) - start);
}

QString TrimLeft(const QString &text)
{
    return text.mid(FirstNonBlank(text));
}

QString TrimRight(const QString &text)
{
    return text.left(EndWithoutBlanks(text, 0));
}

QString UpperCase(const QString &text)
{
    return text.toUpper();
}

QString StoreFixed(const QString &text, int width)
{
    return text.leftJustified(std::max(width, 0), QLatin1Char(' '), true);
}

// One byte per UTF-16 unit, as StoreFixed counts characters: a character outside the
// basic plane becomes "??".
QByteArray EncodeCodePage(const QString &text, int width)
{
    if (width <= 0)
        return {};
    const CodePage &page = Page1252();
    QByteArray bytes(width, ' ');
    qsizetype n = std::min<qsizetype>(text.size(), width);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = page.FromUnicode(text[i].unicode());
    return bytes;
}

QString DecodeCodePage(const QByteArray &bytes)
{
    const CodePage &page = Page1252();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(page.ToUnicode(static_cast<unsigned char>(bytes[i])));
    return text;
}

}  // namespace tallimor
