// The page editor: one page file open at a time, one of its pages in the seven field boxes.
#pragma once

#include "editor/view.h"
#include "store/dialogs.h"
#include "store/file_layer.h"
#include "store/page_record.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tallimor {

inline const QString PromptOpen = QStringLiteral("Enter the name of a file to open.");
inline const QString PromptCreate = QStringLiteral("Enter the name of a file to create.");
inline const QString PromptCreateOrOpen = QStringLiteral("Enter the name of a file to create or open.");
// Told when the number box holds more than a page's Number can (above 32,767).
inline const QString NumberTooLargeText = QStringLiteral("Enter a number less than 32,768");

struct EditorState {
    QString FileName;
    std::int16_t FileNumber = 0;
    std::int32_t RecordCount = 0;
    std::int32_t CurrentRecord = 0;
    PageRecord Buffer;
    PageRecord Snapshot;
};

class Editor {
public:
    Editor(View &view, Dialogs &dialogs, FileLayer &files);

    EditorState &State() { return state_; }
    const EditorState &State() const { return state_; }
    // Set once the program has been asked to end (the first prompt cancelled, the only page
    // deleted); nothing more runs after it.
    bool Ended() const { return ended_; }

    // Page display and navigation.
    void ShowCurrentRecord();
    void CaptureFields();
    // Writes the page on screen when it differs from the page as shown. False when it could
    // not be saved (reported to the user); the command that asked for it stops.
    bool SaveIfChanged();
    void LoadOpenedFile();
    void UpdateCaption();
    // Adds an empty page at the end and shows it; false when it could not (reported, nothing
    // changed), so that the command that asked for it stops.
    bool AddPage();
    void NextPage();
    void PreviousPage();

    // Start-up and opening. `folder` is created when missing and becomes the current
    // directory; when that fails a box names the folder and the reason, and the program ends
    // (false). A `fileName` given is opened first, exactly as given, as if typed at the first
    // prompt; the prompt follows when it is not opened.
    bool StartUp(const QString &folder, const QString &fileName = QString());
    void OpenCommand(const QString &prompt);

    // Deleting the page on screen (the delete panel's "Yes").
    void DeletePage();

    // Holding calculations and copying their results.
    void CalculateTotal();
    void CalculateProfit();
    void MenuCalculateTotal();
    void MenuCalculateProfit();
    void CopyResults();
    void CopyTotalToDetails();

    // The window tells that field box `index` has lost the focus to another control of the
    // window. Runs the whole-number check on box 2, whichever box it was, unless the user is
    // being told what to enter in a box.
    void FieldLostFocus(int index);

private:
    // Which of the two figures a calculation works out.
    enum class FigureKind {
        Total,   // what the holding is worth now: the gain plus the factor itself
        Profit,  // the gain alone
    };
    // A box holding a number that its field cannot store; box -1 when there is none.
    struct Unstorable {
        int box = -1;
        QString text;
        friend bool operator==(const Unstorable &, const Unstorable &) = default;
    };
    // What a command puts back when it fails part-way.
    struct Kept {
        EditorState state;
        Unstorable shown;
        std::array<QString, FieldBoxCount> boxes;
    };

    void EndProgram();
    // Creates the folder when missing and makes it current; false when that failed (reported).
    bool EnterFolder(const QString &folder);

    // Tells the user what to enter in a box (OK alone, no icon, no title) and moves the focus
    // there; no box is checked meanwhile, so the user is told once.
    void TellAndMoveFocus(const QString &text, int index);

    // Captures the boxes as the page shown: what SaveIfChanged compares them with.
    void TakeAsShown();
    // ShowCurrentRecord that lets a failed read out as an exception, before any box changes.
    void ReadAndShow();
    // Shows page CurrentRecord after a move from `previous`; goes back there when it fails.
    void ShowOrGoBack(std::int32_t previous);
    void ShowFailure(const QString &text);
    void ReportUnstorable(const Unstorable &value);
    // Closes the page file, if one is open, and forgets its handle number.
    void CloseQuietly();
    Kept Keep() const;
    void Restore(const Kept &kept);
    // "Page n of FILE <what>", the start of a sentence that tells what failed.
    QString PageFailure(const char *what, std::int32_t n) const;
    // ((R - P) / P) x factor, plus the factor for a total, as the result labels show it; the
    // error box and no value when a box holds no usable number or the figure is not finite.
    std::optional<QString> Figure(int factorBox, FigureKind kind);

    View &view_;
    Dialogs &dialogs_;
    FileLayer &files_;
    EditorState state_;
    bool ended_ = false;
    Unstorable captured_;         // from the last CaptureFields
    Unstorable shown_;            // from the capture that became Snapshot
    bool tellingNumber_ = false;  // telling the user what to enter, and moving the focus there
};

}  // namespace tallimor
