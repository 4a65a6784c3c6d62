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
// Told by every page command while the page file is closed after a failure.
inline const QString NoFileOpenText = QStringLiteral("No page file is open: choose Open File to open one.");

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
    // Tells the view how far a long change of the page file has come (see ChangeProgressed).
    Editor(View &view, Dialogs &dialogs, FileLayer &files);
    ~Editor();
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    EditorState &State() { return state_; }
    const EditorState &State() const { return state_; }
    // Set once the program has been asked to end (the first prompt cancelled, the only page
    // deleted); nothing more runs after it.
    bool Ended() const { return ended_; }
    // Set while the page file is closed because a change of it was left unfinished, or because
    // another program moved or replaced it: the boxes are empty, the caption is the program's
    // title, and every page command tells the user that no file is open until Open File opens
    // one.
    bool FileClosed() const { return fileClosed_; }

    // The file layer tells how far a long change of the page file has come: shown in the
    // caption, with what the change does, until the change ends.
    void ChangeProgressed(std::int64_t done, std::int64_t total);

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
        bool fileClosed = false;
        QString caption;
        std::array<QString, FieldBoxCount> boxes;
    };
    // Names a change of the page file while it runs, for its progress in the caption, and
    // puts the caption back when it ends, if progress was shown.
    class Changing {
    public:
        Changing(Editor &editor, QString what);
        ~Changing();
        Changing(const Changing &) = delete;
        Changing &operator=(const Changing &) = delete;

    private:
        Editor &editor_;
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
    // The page file can take no more changes from this run (a change left unfinished, another
    // program's file at its name, a page added that could not be taken off again): it is
    // closed, and the editor shows no file until one is opened (FileClosed).
    void LeaveFile();
    // While the file is closed so, tells the user that no file is open and gives true: the
    // command stops there.
    bool ToldNoFileOpen();
    void SetCaption(const QString &caption);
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
    Unstorable captured_;                 // from the last CaptureFields
    Unstorable shown_;                    // from the capture that became Snapshot
    bool tellingNumber_ = false;          // telling the user what to enter, and moving the focus there
    bool fileClosed_ = false;             // see FileClosed
    QString caption_ = ApplicationTitle;  // the caption last set, put back after progress
    QString changing_;                    // what the change under way does ("deleting page 2")
    bool progressShown_ = false;          // the caption shows the change's progress
};

}  // namespace tallimor
