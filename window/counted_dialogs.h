// The message and input boxes the commands show, passed on and counted, so that the window can
// tell whether a command went through without a word to the user: a command that showed no box
// met no fault and asked nothing.
#pragma once

#include "store/dialogs.h"

namespace tallimor {

class CountedDialogs : public Dialogs {
public:
    explicit CountedDialogs(Dialogs &shown) : shown_(shown) {}

    Answer MessageBox(const QString &text, BoxStyle style, const QString &title) override
    {
        ++count_;
        return shown_.MessageBox(text, style, title);
    }
    QString InputBox(const QString &prompt, const QString &title) override
    {
        ++count_;
        return shown_.InputBox(prompt, title);
    }
    // How many boxes have been shown so far.
    int Count() const { return count_; }

private:
    Dialogs &shown_;
    int count_ = 0;
};

}  // namespace tallimor
