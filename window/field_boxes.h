// The seven field boxes: one-line boxes 0 to 5 and the multi-line box 6. They share what a
// field box does when it gets and loses the focus, and a limit on what the user types that
// never cuts a text the program sets.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <functional>

namespace tallimor {

// What the window does when a field box loses the focus.
struct FieldFocusHandlers {
    std::function<void(int index, Qt::FocusReason reason)> lostFocus;
};

// The part of the focus behaviour both kinds of box share. Select-all runs on every entry; an
// entry by a mouse click selects again once the click is done, since the click places the caret.
class FieldFocus {
public:
    FieldFocus(int index, const FieldFocusHandlers &handlers) : index_(index), handlers_(handlers) {}
    void FocusIn(Qt::FocusReason reason, const std::function<void()> &selectAll);
    void MouseReleased(const std::function<void()> &selectAll);
    void FocusOut(Qt::FocusReason reason);

private:
    int index_;
    const FieldFocusHandlers &handlers_;
    bool selectAfterClick_ = false;
};

// How many typed characters fit: a limit (0 for none) stops a text from growing past it, and
// never shortens a text that is already longer. `length` counts the text as it is,
// `replaced` the part the typing replaces.
int TypedRoom(int length, int replaced, int limit);

// Boxes 0 to 5.
class FieldLineEdit : public QLineEdit {
public:
    FieldLineEdit(int index, int maxTyped, const FieldFocusHandlers &handlers, QWidget *parent);
    // Sets the text as the program does: whole, whatever its length.
    void SetProgramText(const QString &text);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    class TypedLimit;
    friend class TypedLimit;

    FieldFocus focus_;
    int maxTyped_;
    QString textBefore_;  // the text before the edit the limit is looking at
    bool settingText_ = false;
};

// Box 6: wraps at its width, one line high, no scroll bars; Enter starts a new line. A line
// break is kept as CR LF in the text the program reads and sets, and counts as two typed
// characters.
class FieldTextEdit : public QPlainTextEdit {
public:
    FieldTextEdit(int index, int maxTyped, const FieldFocusHandlers &handlers, QWidget *parent);
    QString Text() const;  // line breaks as "\r\n"
    void SetProgramText(const QString &text);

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

    FieldFocus focus_;
    int maxTyped_;
};

// The length of a box 6 text counting each line break ("\n", or the block separators of a
// selection) as two characters.
int StoredLength(const QString &text);

}  // namespace tallimor
