/*
 * Each message box and input box is recorded in `boxes` or `prompts`, then answered from the front
 * of its own queue, so answers are used in the order they were queued. An empty queue fails the
 * test and gives a cautious answer instead. The destructor fails the test for every answer still
 * queued, so a scripted box that never came is caught when the dialogs go out of scope.
 */
#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace tallimor::testing {

ScriptedDialogs::~ScriptedDialogs()
{
    // One failure per answer left, so a test that queued three answers and met one box reports
    // two.
    for (Answer answer : answers_)
        ADD_FAILURE() << "message box answer " << static_cast<int>(answer)
                      << " scripted but no box asked for it";
    for (const QString &text : inputs_)
        ADD_FAILURE() << "input box answer \"" << text.toStdString()
                      << "\" scripted but no input box asked for it";
}

Answer ScriptedDialogs::MessageBox(const QString &text, BoxStyle style, const QString &title)
{
    boxes.push_back({text, style, title});
    // Runs after the box is recorded and before an answer is taken, so it can see the box in
    // `boxes`.
    if (whileShown)
        whileShown();
    if (answers_.empty()) {
        ADD_FAILURE() << "message box not scripted: \"" << text.toStdString() << "\" (code " << style.Code()
                      << ", title \"" << title.toStdString() << "\")";
        // Where OK is the only button the caller may expect only Ok, so Cancel is given only where
        // the box offers more.
        return style.buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
    const Answer answer = answers_.front();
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

namespace tallimor {

void PrintTo(const BoxStyle &style, std::ostream *out)
{
    *out << "box code " << style.Code();
}

void PrintTo(Answer answer, std::ostream *out)
{
    *out << "answer " << static_cast<int>(answer);
}

}  // namespace tallimor
