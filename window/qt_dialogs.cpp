/*
 * Shows the program's message and input boxes as modal Qt dialogs over the parent window, turning
 * the program's buttons and icons into Qt's and the pressed Qt button back into the program's
 * answer. MessageBox builds its box with ButtonsOf, IconOf and DisplayText, runs it, and maps the
 * pressed button through AnswerOf. InputBox returns the text typed or, when the dialog is not
 * accepted, an empty string. An empty title gives ApplicationTitle in both.
 */
#include "window/qt_dialogs.h"

#include <QInputDialog>
#include <QLineEdit>

namespace tallimor {

namespace {

QString TitleOrApplication(const QString &title)
{
    return title.isEmpty() ? ApplicationTitle : title;
}

}  // namespace

QMessageBox::StandardButtons ButtonsOf(Buttons buttons)
{
    switch (buttons) {
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::Ok:
        // Buttons::Ok falls through to the single Ok below.
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(Icon icon)
{
    switch (icon) {
    case Icon::Exclamation:
        return QMessageBox::Warning;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

Answer AnswerOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Abort:
        return Answer::Abort;
    case QMessageBox::Retry:
        return Answer::Retry;
    case QMessageBox::Ignore:
        return Answer::Ignore;
    // Any other button, NoButton among them, reads as Ok.
    default:
        return Answer::Ok;
    }
}

// "a\r\n\r\nb" gives "a\n\nb": each "\r" becomes "\n" and swallows the "\n" after it, while "\n\n"
// stays two breaks because the pair is not of different characters.
QString DisplayText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c != u'\r' && c != u'\n') {
            shown += c;
            continue;
        }
        shown += u'\n';
        // A pair of different break characters is one break.
        if (i + 1 < text.size()) {
            QChar next = text.at(i + 1);
            if ((next == u'\r' || next == u'\n') && next != c)
                ++i;
        }
    }
    return shown;
}

Answer QtDialogs::MessageBox(const QString &text, BoxStyle style, const QString &title)
{
    QMessageBox box(IconOf(style.icon), TitleOrApplication(title), DisplayText(text),
                    ButtonsOf(style.buttons), parent_);
    box.setTextFormat(Qt::PlainText);
    // The first button is the default one; Esc answers Cancel where there is one, else the
    // only button.
    QMessageBox::StandardButtons set = ButtonsOf(style.buttons);
    QMessageBox::StandardButton first = QMessageBox::Ok;
    // Checked in this order, so RetryCancel makes Retry the default button.
    for (QMessageBox::StandardButton b :
         {QMessageBox::Ok, QMessageBox::Abort, QMessageBox::Yes, QMessageBox::Retry}) {
        if (set.testFlag(b)) {
            first = b;
            break;
        }
    }
    box.setDefaultButton(first);
    if (set.testFlag(QMessageBox::Cancel))
        box.setEscapeButton(QMessageBox::Cancel);
    else if (set == QMessageBox::Ok)
        box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // After Esc, the pressed button is the escape button set above, so a box of Retry and Cancel
    // answers Cancel.
    return AnswerOf(box.standardButton(box.clickedButton()));
}

QString QtDialogs::InputBox(const QString &prompt, const QString &title)
{
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(TitleOrApplication(title));
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    // A cancelled dialog and an accepted empty text both give an empty string.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

}  // namespace tallimor
