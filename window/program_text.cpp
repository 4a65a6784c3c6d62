#include "window/program_text.h"

#include <QAccessible>
#include <QWidget>

namespace tallimor {

namespace {

QWidget *quietBox = nullptr;
QAccessible::UpdateHandler previousHandler = nullptr;

bool TextOrSelection(QAccessible::Event type)
{
    switch (type) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextCaretMoved:
    case QAccessible::ValueChanged:
        return true;
    default:
        return false;
    }
}

// Passes every other event on as Qt would have: to the handler installed before, or, where
// there was none, to the platform's screen reader bridge.
void Filter(QAccessibleEvent *event)
{
    if (quietBox && event->object() == quietBox && TextOrSelection(event->type()))
        return;
    QAccessible::installUpdateHandler(previousHandler);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(Filter);
}

}  // namespace

ProgramTextChange::ProgramTextChange(QWidget *box) : outer_(quietBox)
{
    if (!outer_)
        previousHandler = QAccessible::installUpdateHandler(Filter);
    quietBox = box;
}

ProgramTextChange::~ProgramTextChange()
{
    quietBox = outer_;
    if (!outer_)
        QAccessible::installUpdateHandler(previousHandler);
}

}  // namespace tallimor
