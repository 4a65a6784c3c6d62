// The seven field boxes: one-line boxes 0 to 5 and the multi-line box 6. They share what a
// field box does when it gets the focus, tell of losing it by their focusLost signal, and share
// a limit on what the user types that never cuts a text the program sets.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <functional>

namespace tallimor {

// Whether a focus event with this reason is the focus leaving or entering a box at all. A menu
// or the menu bar taking the keyboard, or another window (a message box, an input box) coming
// up, and the focus coming back when it closes, are not: the box keeps its caret and selection.
bool MovesTheFocus(Qt::FocusReason reason);

// The part of the focus behaviour both kinds of box share. Select-all runs on every entry; an
// entry by a mouse click selects again once the click is done, since the click places the caret.
// Coming back from a menu or another window is no entry.
class FieldFocus {
public:
    void FocusIn(Qt::FocusReason reason, const std::function<void()> &selectAll);
    void MouseReleased(const std::function<void()> &selectAll);
    void FocusOut() { selectAfterClick_ = false; }

private:
    bool selectAfterClick_ = false;
};

// How many typed characters fit: a limit (0 for none) stops a text from growing past it, and
// never shortens a text that is already longer. `length` counts the text as it is,
// `replaced` the part the typing replaces.
int TypedRoom(int length, int replaced, int limit);

// Boxes 0 to 5.
class FieldLineEdit : public QLineEdit {
    Q_OBJECT

public:
    FieldLineEdit(int index, int maxTyped, QWidget *parent);
    // Sets the text as the program does: whole, whatever its length.
    void SetProgramText(const QString &text);

signals:
    // The box, of index `index`, has lost the focus.
    void focusLost(int index, Qt::FocusReason reason);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    class TypedLimit;
    friend class TypedLimit;

    int index_;
    FieldFocus focus_;
    int maxTyped_;
    QString textBefore_;  // the text before the edit the limit is looking at
    bool settingText_ = false;
};

// Box 6: wraps at its width, one line high, no scroll bars; Enter starts a new line. A line
// break is kept as CR LF in the text the program reads and sets, and counts as two typed
// characters.
class FieldTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    FieldTextEdit(int index, int maxTyped, QWidget *parent);
    QString Text() const;  // line breaks as "\r\n"
    void SetProgramText(const QString &text);

signals:
    // The box, of index `index`, has lost the focus.
    void focusLost(int index, Qt::FocusReason reason);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // The longest start of `text` ("\n" for a break) that fits in place of the selection.
    QString Fitting(const QString &text) const;

    int index_;
    FieldFocus focus_;
    int maxTyped_;
};

// The length of a box 6 text counting each line break ("\n", or the block separators of a
// selection) as two characters.
int StoredLength(const QString &text);

}  // namespace tallimor
