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

    Answer MessageBox(const QString &text, BoxStyle style, const QString &title) override;
    QString InputBox(const QString &prompt, const QString &title) override;

private:
    QWidget *parent_;
};

// The Qt buttons and icon that a box's buttons and icon are shown with.
QMessageBox::StandardButtons ButtonsOf(Buttons buttons);
QMessageBox::Icon IconOf(Icon icon);
// The answer a pressed button gives.
Answer AnswerOf(QMessageBox::StandardButton button);
// A box's text with each line break ("\r\n", "\n\r", "\r" or "\n") made one "\n", so that two
// breaks in a row show as one blank line.
QString DisplayText(const QString &text);

}  // namespace tallimor
