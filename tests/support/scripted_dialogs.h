// Message and input boxes that answer from a script and remember what they were shown.
#pragma once

#include "store/dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <ostream>
#include <vector>

namespace tallimor::testing {

struct ShownBox {
    QString text;
    BoxStyle style;
    QString title;
};

struct ShownInput {
    QString prompt;
    QString title;
};

// A box the test did not script fails the test, and so does an answer scripted but never asked
// for: a test sees every box the program shows, and every box it expects is shown.
class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs() = default;
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;
    // Checks that every scripted answer was used.
    ~ScriptedDialogs() override;

    // Answers for the next message boxes, in order (Answer::Ok, Answer::Cancel, ...).
    void QueueAnswer(Answer answer) { answers_.push_back(answer); }
    // Answers for the next input boxes; an empty text stands for Cancel.
    void QueueInput(const QString &text) { inputs_.push_back(text); }
    // Runs while each message box is shown, before it is answered: what the user does meanwhile.
    std::function<void()> whileShown;

    // An unscripted message box fails the test and is answered Cancel (or OK where that is its
    // only button), so that nothing goes on as if the user had agreed.
    Answer MessageBox(const QString &text, BoxStyle style, const QString &title) override;
    // An unscripted input box fails the test and is cancelled.
    QString InputBox(const QString &prompt, const QString &title) override;

    // Every box shown so far, oldest first.
    std::vector<ShownBox> boxes;
    std::vector<ShownInput> prompts;

    // Answers still queued (a test that scripted more than was asked has a fault).
    std::size_t UnusedAnswers() const { return answers_.size(); }
    std::size_t UnusedInputs() const { return inputs_.size(); }
    // Drops the answers still queued: for a test of random commands, which scripts enough
    // answers for whatever boxes a step may bring and checks the boxes that came.
    void DropUnused()
    {
        answers_.clear();
        inputs_.clear();
    }

private:
    std::deque<Answer> answers_;
    std::deque<QString> inputs_;
};

// Answers every box with OK and every input box with nothing, remembering nothing: for child
// processes and fuzz targets only, where no test is there to see a box.
class SilentDialogs : public Dialogs {
public:
    Answer MessageBox(const QString &, BoxStyle, const QString &) override { return Answer::Ok; }
    QString InputBox(const QString &, const QString &) override { return {}; }
};

}  // namespace tallimor::testing

namespace tallimor {

// How a failing test names a box's style and an answer: by their codes.
void PrintTo(const BoxStyle &style, std::ostream *out);
void PrintTo(Answer answer, std::ostream *out);

}  // namespace tallimor
