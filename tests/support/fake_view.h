// A window with no widgets: seven field texts, a caption, two result labels, the panels.
#pragma once

#include "editor/view.h"

#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace tallimor::testing {

class FakeView : public View {
public:
    static constexpr int NoBox = -1;

    QString FieldText(int index) const override { return fields.at(index); }
    void SetFieldText(int index, const QString &text) override { fields.at(index) = text; }
    // Moves the focus as the window does: a box that loses it is told of by focusLost.
    void FocusField(int index) override
    {
        const int left = focus;
        focus = index;
        if (focusLost && left >= 0 && left != index)
            focusLost(left);
    }
    void SetCaption(const QString &text) override { caption = text; }
    void ShowProgress(const QString &text) override
    {
        caption = text;
        progress.push_back(text);
    }
    QString TotalResult() const override { return total; }
    void SetTotalResult(const QString &text) override { total = text; }
    QString ProfitResult() const override { return profit; }
    void SetProfitResult(const QString &text) override { profit = text; }
    void HideDeletePanel() override { deletePanelShown = false; }
    void HideCopyPanel() override { copyPanelShown = false; }
    void CenterAndShow() override { shown = true; }
    void CloseWindow() override { closed = true; }

    std::array<QString, FieldBoxCount> fields;
    int focus = -1;  // the box that has the focus; NoBox for another control
    std::function<void(int index)> focusLost;
    QString caption = QStringLiteral("Tallimor for Windows 95");
    std::vector<QString> progress;  // every caption ShowProgress was given, oldest first
    QString total = QStringLiteral("0");
    QString profit = QStringLiteral("0");
    bool deletePanelShown = false;
    bool copyPanelShown = false;
    bool shown = false;
    bool closed = false;
};

}  // namespace tallimor::testing
