// The message and input boxes the program asks the user with. The window supplies the real
// ones; tests supply scripted answers.
#pragma once

#include <QString>

namespace tallimor {

inline const QString ApplicationTitle = QStringLiteral("Tallimor for Windows 95");

// Button-and-icon codes: the button set plus the icon.
namespace Buttons {
inline constexpr int Ok = 0;
inline constexpr int OkCancel = 1;
inline constexpr int RetryCancel = 5;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;
}  // namespace Buttons

// What a message box gives back.
namespace Answer {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
}  // namespace Answer

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows text with a button-and-icon code; an empty title shows ApplicationTitle.
    // Returns the button pressed (Answer).
    virtual int MessageBox(const QString &text, int buttonsAndIcon, const QString &title) = 0;
    // The typed text, or the empty text when cancelled.
    virtual QString InputBox(const QString &prompt, const QString &title) = 0;
};

}  // namespace tallimor
