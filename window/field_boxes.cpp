/*
 * Implements the focus behaviour the field boxes share and the limit on what the user types. Each
 * box passes its focus and mouse-release events to a FieldFocus, along with a select-all callback.
 * The one-line boxes keep the limit with a validator that weighs each edit against the text before
 * it. The multi-line box trims typed, input-method and pasted text through Fitting, which counts a
 * line break as two characters. A text the program sets passes both limits untouched.
 */
#include "window/field_boxes.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace tallimor {

bool MovesTheFocus(Qt::FocusReason reason)
{
    return reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason &&
           reason != Qt::ActiveWindowFocusReason;
}

void FieldFocus::FocusIn(Qt::FocusReason reason, const std::function<void()> &selectAll)
{
    selectAfterClick_ = reason == Qt::MouseFocusReason;
    if (!MovesTheFocus(reason))
        return;
    selectAll();
}

void FieldFocus::MouseReleased(const std::function<void()> &selectAll)
{
    if (selectAfterClick_) {
        selectAfterClick_ = false;
        selectAll();
    }
}

int TypedRoom(int length, int replaced, int limit)
{
    if (limit <= 0)
        return std::numeric_limits<int>::max();
    // For example, with limit 10, a text of 8 and 3 selected, room is 10 - 5 = 5. A text of 12
    // with nothing selected gets max(0, -2) = 0, so an over-long text can't grow but isn't cut.
    return std::max(0, limit - (length - replaced));
}

// Sees every change the user makes (typing, pasting, dropping) and keeps what fits; a text set
// by the program passes untouched.
class FieldLineEdit::TypedLimit : public QValidator {
public:
    explicit TypedLimit(FieldLineEdit *box) : QValidator(box), box_(box) {}

    State validate(QString &input, int &pos) const override
    {
        int limit = box_->maxTyped_;
        int before = static_cast<int>(box_->textBefore_.size());
        int length = static_cast<int>(input.size());
        // Passes an edit that stays within the limit, or one that doesn't grow the text, so a text
        // already longer than the limit can still be edited down.
        if (box_->settingText_ || length <= limit || length <= before)
            return Acceptable;
        // The new characters stand just before the caret, and there are at least `excess` of
        // them: drop those that do not fit. When none fits the edit is refused whole.
        int excess = length - std::max(limit, before);
        if (pos < excess)
            return Invalid;
        QString kept = input;
        kept.remove(pos - excess, excess);
        // Nothing of the edit fit, so it is refused rather than accepted as no change.
        if (kept == box_->textBefore_)
            return Invalid;
        input = kept;
        pos -= excess;
        return Acceptable;
    }

private:
    FieldLineEdit *box_;
};

FieldLineEdit::FieldLineEdit(int index, int maxTyped, QWidget *parent)
    : QLineEdit(parent),
      index_(index),
      maxTyped_(maxTyped)
{
    if (maxTyped_ > 0)
        setValidator(new TypedLimit(this));
    // Every change is recorded, the program's included, so the validator always compares with the
    // text last accepted.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) { textBefore_ = text; });
}

void FieldLineEdit::SetProgramText(const QString &text)
{
    // While this flag is set, validate accepts whatever setText brings, whatever its length.
    settingText_ = true;
    setText(text);
    settingText_ = false;
}

void FieldLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    focus_.FocusIn(event->reason(), [this] { selectAll(); });
}

void FieldLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    focus_.FocusOut();
    emit focusLost(index_, event->reason());
}

void FieldLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    focus_.MouseReleased([this] { selectAll(); });
}

int StoredLength(const QString &text)
{
    int length = static_cast<int>(text.size());
    // For example, "ab\ncd" counts 5 + 1 = 6. That matches the "ab\r\ncd" that Text returns.
    for (QChar c : text) {
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            ++length;
    }
    return length;
}

FieldTextEdit::FieldTextEdit(int index, int maxTyped, QWidget *parent)
    : QPlainTextEdit(parent),
      index_(index),
      maxTyped_(maxTyped)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(1);
}

QString FieldTextEdit::Text() const
{
    QString text = toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

void FieldTextEdit::SetProgramText(const QString &text)
{
    // The document takes "\r\n", "\r" and "\n" each as one line break.
    setPlainText(text);
}

QString FieldTextEdit::Fitting(const QString &text) const
{
    QTextCursor cursor = textCursor();
    // The room is worked out from the whole text less the selection that the insertion will
    // replace.
    int room = TypedRoom(StoredLength(toPlainText()), StoredLength(cursor.selectedText()), maxTyped_);
    int used = 0;
    qsizetype kept = 0;
    for (; kept < text.size(); ++kept) {
        // A break costs two. For example, with room 3, "a\nb" keeps "a" (1) and "\n" (3), then
        // stops before "b" (4), giving "a\n".
        int width = text.at(kept) == u'\n' ? 2 : 1;
        if (used + width > room)
            break;
        used += width;
    }
    return text.left(kept);
}

void FieldTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Every Enter is a plain line break, Shift or not.
        if (!Fitting(QStringLiteral("\n")).isEmpty()) {
            // A break is inserted only when both of its characters fit. The event is accepted
            // either way, so the base class never handles Enter.
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        }
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Only printable text without Ctrl or Meta counts as typing; shortcuts and editing keys pass
    // to the base class.
    bool inserts = !typed.isEmpty() && typed.at(0).isPrint() &&
                   !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    // A key whose text doesn't fit whole is swallowed rather than cut.
    if (inserts && Fitting(typed).size() < typed.size()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void FieldTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const QString fitting = Fitting(commit);
    if (fitting.size() == commit.size()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Rebuilds the event with the commit string cut to what fits, keeping the preedit text, its
    // attributes and the replacement range.
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(fitting, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
}

void FieldTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText())
        return;
    QString text = source->text();
    // CR LF and a lone CR both become "\n", so each break is counted once, at two characters, by
    // Fitting.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    textCursor().insertText(Fitting(text));
    ensureCursorVisible();
}

void FieldTextEdit::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    focus_.FocusIn(event->reason(), [this] { selectAll(); });
}

void FieldTextEdit::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    focus_.FocusOut();
    emit focusLost(index_, event->reason());
}

void FieldTextEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    focus_.MouseReleased([this] { selectAll(); });
}

}  // namespace tallimor
