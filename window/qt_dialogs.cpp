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

QMessageBox::StandardButtons ButtonsOf(int buttonsAndIcon)
{
    switch (buttonsAndIcon & 0x0F) {
    case 1:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case 2:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 3:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 4:
        return QMessageBox::Yes | QMessageBox::No;
    case 5:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(int buttonsAndIcon)
{
    switch (buttonsAndIcon & 0xF0) {
    case 16:
        return QMessageBox::Critical;
    case 32:
        return QMessageBox::Question;
    case 48:
        return QMessageBox::Warning;
    case 64:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int AnswerOf(QMessageBox::StandardButton button)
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
    case QMessageBox::Yes:
        return 6;
    case QMessageBox::No:
        return 7;
    default:
        return Answer::Ok;
    }
}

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

int QtDialogs::MessageBox(const QString &text, int buttonsAndIcon, const QString &title)
{
    QMessageBox box(IconOf(buttonsAndIcon), TitleOrApplication(title), DisplayText(text),
                    ButtonsOf(buttonsAndIcon), parent_);
    box.setTextFormat(Qt::PlainText);
    // The first button is the default one; Esc answers Cancel where there is one, else the
    // only button.
    QMessageBox::StandardButtons set = ButtonsOf(buttonsAndIcon);
    QMessageBox::StandardButton first = QMessageBox::Ok;
    for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Abort, QMessageBox::Yes,
                                          QMessageBox::Retry}) {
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
    return AnswerOf(box.standardButton(box.clickedButton()));
}

QString QtDialogs::InputBox(const QString &prompt, const QString &title)
{
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(TitleOrApplication(title));
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

}  // namespace tallimor
