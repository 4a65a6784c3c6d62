// The first byte of a fuzz input picks the locale; the rest is the text, as UTF-8.
#pragma once

#include "conversions/conversions.h"

#include <QLocale>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace tallimor::fuzzing {

inline QString LocaleAndText(const std::uint8_t *data, std::size_t size)
{
    static const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(),
                                      QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::French, QLocale::France)};
    SetUserLocale(locales[data[0] % 4]);
    return QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1));
}

}  // namespace tallimor::fuzzing
