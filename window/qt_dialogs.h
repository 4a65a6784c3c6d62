// The message and input boxes the program asks the user with, as Qt dialogs over the window.
#pragma once

#include "store/dialogs.h"

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tallimor {

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget *parent) : parent_(parent) {}

    int MessageBox(const QString &text, int buttonsAndIcon, const QString &title) override;
    QString InputBox(const QString &prompt, const QString &title) override;

private:
    QWidget *parent_;
};

// The buttons and the icon a button-and-icon code stands for.
QMessageBox::StandardButtons ButtonsOf(int buttonsAndIcon);
QMessageBox::Icon IconOf(int buttonsAndIcon);
// The answer (Answer::Ok, ...) a pressed button gives.
int AnswerOf(QMessageBox::StandardButton button);
// A box's text with each line break ("\r\n", "\n\r", "\r" or "\n") made one "\n", so that two
// breaks in a row show as one blank line.
QString DisplayText(const QString &text);

}  // namespace tallimor
