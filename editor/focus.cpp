// What happens when a field box loses the focus.
#include "editor/editor.h"

#include "conversions/conversions.h"

#include <QScopedValueRollback>

namespace tallimor {

namespace {

// The largest value box 2's Number field holds.
constexpr double LargestNumber = 32767;

}  // namespace

void Editor::FieldLostFocus(int)
{
    // The whole-number check looks at box 2 whichever box it was. While the user is told what
    // to enter, and taken to the box, no box is checked: the focus moves because the program
    // moves it, and the message would come twice.
    if (tellingNumber_)
        return;
    if (LeadingNumber(view_.FieldText(Box::Number)) > LargestNumber)
        TellAndMoveFocus(NumberTooLargeText, Box::Number);
}

void Editor::TellAndMoveFocus(const QString &text, int index)
{
    const QScopedValueRollback<bool> telling(tellingNumber_, true);
    dialogs_.MessageBox(text, Buttons::Ok, QString());
    view_.FocusField(index);
}

}  // namespace tallimor
