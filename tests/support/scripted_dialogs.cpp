#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace tallimor::testing {

ScriptedDialogs::~ScriptedDialogs()
{
    for (int answer : answers_)
        ADD_FAILURE() << "message box answer " << answer << " scripted but no box asked for it";
    for (const QString &text : inputs_)
        ADD_FAILURE() << "input box answer \"" << text.toStdString() << "\" scripted but no input box asked for it";
}

int ScriptedDialogs::MessageBox(const QString &text, int buttonsAndIcon, const QString &title)
{
    boxes.push_back({text, buttonsAndIcon, title});
    if (whileShown)
        whileShown();
    if (answers_.empty()) {
        ADD_FAILURE() << "message box not scripted: \"" << text.toStdString() << "\" (code " << buttonsAndIcon
                      << ", title \"" << title.toStdString() << "\")";
        const int buttons = buttonsAndIcon % 16;
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

QString ScriptedDialogs::InputBox(const QString &prompt, const QString &title)
{
    prompts.push_back({prompt, title});
    if (inputs_.empty()) {
        ADD_FAILURE() << "input box not scripted: \"" << prompt.toStdString() << "\" (title \""
                      << title.toStdString() << "\")";
        return {};
    }
    QString text = inputs_.front();
    inputs_.pop_front();
    return text;
}

}  // namespace tallimor::testing
