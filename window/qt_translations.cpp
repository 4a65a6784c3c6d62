#include "window/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace tallimor {

QtTranslations::QtTranslations(const QLocale &locale)
{
    // Tries each of the locale's languages in turn, "de_DE" before "de".
    installed_ = translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), Folder()) &&
                 QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

QString QtTranslations::Folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

}  // namespace tallimor
