// The main window, Form1: the frames, the field boxes, the result labels, the three question
// panels and the menus, each control placed where the designer put it, in twips / 15.
#pragma once

#include "editor/editor.h"
#include "editor/view.h"
#include "store/change_progress.h"
#include "store/dialogs.h"
#include "store/file_layer.h"
#include "window/counted_dialogs.h"
#include "window/field_boxes.h"

#include <QFont>
#include <QMainWindow>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;

namespace tallimor {

class QtDialogs;
class SpokenNote;

// One pixel is 15 twips (96 dots per inch); a position between two pixels goes to the nearer.
inline constexpr int TwipsPerPixel = 15;
constexpr int Pixels(int twips)
{
    return (twips + TwipsPerPixel / 2) / TwipsPerPixel;
}

// The client area below the menu bar.
inline constexpr int ClientWidthTwips = 6165;
inline constexpr int ClientHeightTwips = 5910;

inline const QString InstructionsTitle = QStringLiteral("Instructions...");
// What a screen reader is told once Copy and Save has saved the page.
inline const QString CopiedAndSavedText = QStringLiteral("Copied and saved.");

// The nine paragraphs of the instructions box, joined by "\n\r\n\r".
QString InstructionsText();

// "MS Sans Serif" bold at the given size, or the nearest sans-serif the desktop has.
QFont SansSerifBold(double points);

class Form1 : public QMainWindow, public View {
    Q_OBJECT

public:
    // `dialogs` and `files` are the window's own (Qt message boxes, the host's files) unless
    // given; tests give scripted ones.
    explicit Form1(Dialogs *dialogs = nullptr, FileLayer *files = nullptr);
    ~Form1() override;

    Editor &PageEditor() { return editor_; }
    // Set once the program has been told to end; nothing more is to run.
    bool ProgramEnded() const { return ended_; }

    // Shows the instructions box.
    void ShowInstructions();
    // A seam for tests: the clock that paces what a screen reader is told of a change's progress.
    void SetProgressClock(ProgressClock clock) { clock_ = std::move(clock); }

    // View
    QString FieldText(int index) const override;
    void SetFieldText(int index, const QString &text) override;
    void FocusField(int index) override;
    void SetCaption(const QString &caption) override;
    void ShowProgress(const QString &caption) override;
    QString TotalResult() const override;
    void SetTotalResult(const QString &text) override;
    QString ProfitResult() const override;
    void SetProfitResult(const QString &text) override;
    void HideDeletePanel() override;
    void HideCopyPanel() override;
    void CenterAndShow() override;
    void CloseWindow() override;

signals:
    // The program is to end now: the user closed the window or answered Yes to leaving it.
    void programEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void BuildClientArea();
    void BuildMenus();
    void BuildTabOrder();
    void SetAccessibleNames();
    // Gives every text of the window its colour: the desktop's, where it can be read.
    void FollowDesktopText();

    QWidget *FieldBox(int index) const;
    // Connected to every field box's focusLost: tells the editor of a move to another control.
    void FieldLostFocus(int index, Qt::FocusReason reason);
    // Tells a screen reader that the caption has changed.
    void TellCaption();
    // Runs one of the copies of Copy and Save, and tells a screen reader when it has saved:
    // nothing that can be seen changes where the focus is.
    void CopyAndSave(const std::function<void()> &copy);
    void EndProgram();

    // The message boxes and files the window made for itself when none were given.
    std::unique_ptr<QtDialogs> ownDialogs_;
    std::unique_ptr<FileLayer> ownFiles_;
    Dialogs &dialogs_;               // every message and input box the commands show
    FileLayer &files_;               // the open page file
    CountedDialogs countedDialogs_;  // the boxes of dialogs_ the editor's commands show, counted
    Editor editor_;                  // the page editor, whose commands every button and menu entry runs

    // The field boxes, FieldBoxes(0) to FieldBoxes(6), under the designer's names.
    std::array<FieldLineEdit *, 6> lineBoxes_{};  // the one-line boxes 0 to 5
    FieldTextEdit *ownedBox_ = nullptr;           // box 6, "Total owned in stock:" in Details
    // The results and the question panels by their roles; each keeps its designer name (lbl5,
    // Label3, Picture1, ...) as its object name, which the routing goes by.
    QLabel *totalResult_ = nullptr;     // lbl5: the total owned in stock now, in Results
    QLabel *profitResult_ = nullptr;    // Label3: the profit since purchase, in Results
    QWidget *deletePanel_ = nullptr;    // Picture1: "delete this Stock page?"
    QWidget *exitPanel_ = nullptr;      // Picture2: "exit Tallimor?"
    QWidget *copyPanel_ = nullptr;      // Picture3: "replace the current data for Additional Information?"
    SpokenNote *spokenNote_ = nullptr;  // what a screen reader is told as it comes: the caption

    bool ended_ = false;  // the program has been told to end
    // When a screen reader was last told of a change's progress, by `clock_`; none since the caption
    // last told the page.
    std::optional<std::chrono::steady_clock::time_point> progressTold_;
    ProgressClock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace tallimor
