// A field box's text and selection as the program sets them (a page shown, a result copied),
// kept from a screen reader's events: it takes every removed text that was selected for the
// user's deletion of the selection, and every selection gone for the user's unselecting (Orca:
// "Selection deleted.", "Text unselected."). The new page is told by the caption.
#pragma once

class QWidget;

namespace tallimor {

// While one lives, the text and selection changes of `box` are not told to a screen reader;
// everything else is, as ever. It lives for one change the program makes at a time.
class ProgramTextChange {
public:
    explicit ProgramTextChange(QWidget *box);
    ~ProgramTextChange();
    ProgramTextChange(const ProgramTextChange &) = delete;
    ProgramTextChange &operator=(const ProgramTextChange &) = delete;

private:
    QWidget *outer_;  // the box of a change this one is made within, if any
};

}  // namespace tallimor
