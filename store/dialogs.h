// The message and input boxes the program asks the user with. The window supplies the real
// ones; tests supply scripted answers.
#pragma once

#include <QString>

namespace tallimor {

inline const QString ApplicationTitle = QStringLiteral("Tallimor for Windows 95");

// The buttons a message box offers. The values are the codes the boxes are known by; an icon's
// code is added to them.
enum class Buttons : int {
    Ok = 0,
    OkCancel = 1,
    RetryCancel = 5,
};

// The icon beside a message box's text.
enum class Icon : int {
    None = 0,
    Exclamation = 48,
    Information = 64,
};

// A message box's buttons and icon together: `Buttons::OkCancel | Icon::Exclamation` is the box
// known by code 49. A button set alone has no icon.
struct BoxStyle {
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;

    constexpr BoxStyle() = default;
    constexpr BoxStyle(Buttons buttonSet, Icon shownIcon = Icon::None) : buttons(buttonSet), icon(shownIcon)
    {
    }
    // The button-and-icon code: the button set's code plus the icon's.
    constexpr int Code() const { return static_cast<int>(buttons) + static_cast<int>(icon); }
    friend constexpr bool operator==(BoxStyle, BoxStyle) = default;
};

constexpr BoxStyle operator|(Buttons buttons, Icon icon)
{
    return BoxStyle(buttons, icon);
}

// The button a message box was answered with. The values are the codes of the answers.
enum class Answer : int {
    Ok = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows text with the style's buttons and icon; an empty title shows ApplicationTitle.
    // Returns the button pressed.
    virtual Answer MessageBox(const QString &text, BoxStyle style, const QString &title) = 0;
    // The typed text, or the empty text when cancelled.
    virtual QString InputBox(const QString &prompt, const QString &title) = 0;
};

}  // namespace tallimor
