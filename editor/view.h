// What the page editor needs of the main window.
#pragma once

#include <QString>

namespace tallimor {

inline constexpr int FieldBoxCount = 7;

// Field box indices and the page field each holds.
namespace Box {
inline constexpr int Profit = 0;    // ProfitText
inline constexpr int Purchase = 1;  // PurchaseText
inline constexpr int Number = 2;    // Number (out of sight)
inline constexpr int Recent = 3;    // RecentText
inline constexpr int Total = 4;     // TotalAmount
inline constexpr int Date = 5;      // DateSerial (out of sight)
inline constexpr int Owned = 6;     // OwnedText
}  // namespace Box

class View {
public:
    virtual ~View() = default;

    virtual QString FieldText(int index) const = 0;
    virtual void SetFieldText(int index, const QString &text) = 0;
    virtual void FocusField(int index) = 0;
    virtual void SetCaption(const QString &caption) = 0;
    // Shows in the caption how far a long change of the page file has come, and lets the window
    // paint meanwhile without taking the user's input. The editor sets the caption back after.
    virtual void ShowProgress(const QString &caption) = 0;

    // The result labels: lbl5 (the total) and Label3 (the profit).
    virtual QString TotalResult() const = 0;
    virtual void SetTotalResult(const QString &text) = 0;
    virtual QString ProfitResult() const = 0;
    virtual void SetProfitResult(const QString &text) = 0;

    virtual void HideDeletePanel() = 0;  // Picture1
    virtual void HideCopyPanel() = 0;    // Picture3

    // Centres the window on the screen and shows it.
    virtual void CenterAndShow() = 0;
    // Closes the window, which ends the program at once, saving nothing.
    virtual void CloseWindow() = 0;
};

}  // namespace tallimor
