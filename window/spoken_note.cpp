#include "window/spoken_note.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace tallimor {

namespace {

// The note is a notification to a screen reader, which speaks a notification that is shown.
QAccessibleInterface *NoteAccessible(const QString &, QObject *object)
{
    if (auto *note = qobject_cast<SpokenNote *>(object))
        return new QAccessibleWidget(note, QAccessible::Notification);
    return nullptr;
}

}  // namespace

SpokenNote::SpokenNote(QWidget *window) : QWidget(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(NoteAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("SpokenNote"));
    // Nothing to see or reach: no size, no focus, drawn nowhere.
    setGeometry(0, 0, 0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void SpokenNote::Tell(const QString &text)
{
    setAccessibleName(text);
    // Shown, it is spoken; hidden again at once, it is never met when the window is read.
    show();
    hide();
}

}  // namespace tallimor
