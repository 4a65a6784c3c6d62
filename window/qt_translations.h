// Qt's own words in the user's language: the buttons of its message and input boxes, the menus
// of its text boxes. They come from the translations Qt keeps in its own folder
// (qt6-translations-l10n on Debian). The program's own texts stay as they are.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace tallimor {

// Installs Qt's translations for a locale into the running application for as long as it
// lives. Where there are none for the locale (English, or the translations are not installed),
// Qt keeps its English words.
class QtTranslations {
public:
    explicit QtTranslations(const QLocale &locale);
    ~QtTranslations();
    QtTranslations(const QtTranslations &) = delete;
    QtTranslations &operator=(const QtTranslations &) = delete;

    bool Installed() const { return installed_; }
    // The folder Qt's translations are taken from.
    static QString Folder();

private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace tallimor
