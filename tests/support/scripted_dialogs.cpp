#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace tallimor::testing {

int ScriptedDialogs::MessageBox(const QString &text, int buttonsAndIcon, const QString &title)
{
    boxes.push_back({text, buttonsAndIcon, title});
    if (answers_.empty()) {
        // An unscripted box is answered OK: the only answer every box offers.
        return Answer::Ok;
    }
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

QString ScriptedDialogs::InputBox(const QString &prompt, const QString &title)
{
    prompts.push_back({prompt, title});
    if (inputs_.empty()) {
        ADD_FAILURE() << "input box not scripted: " << prompt.toStdString();
        return {};
    }
    QString text = inputs_.front();
    inputs_.pop_front();
    return text;
}

}  // namespace tallimor::testing
