// The page editor: one page file open at a time, one of its pages in the seven field boxes.
#pragma once

#include "editor/view.h"
#include "store/dialogs.h"
#include "store/file_layer.h"
#include "store/page_record.h"

#include <QString>

#include <cstdint>

namespace tallimor {

inline const QString PromptOpen = QStringLiteral("Enter the name of a file to open.");
inline const QString PromptCreate = QStringLiteral("Enter the name of a file to create.");
inline const QString PromptCreateOrOpen = QStringLiteral("Enter the name of a file to create or open.");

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
    void AddPage();
    void NextPage();
    void PreviousPage();

    // Start-up and opening. `programDirectory` becomes the current directory.
    void StartUp(const QString &programDirectory);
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

private:
    void EndProgram();

    View &view_;
    Dialogs &dialogs_;
    FileLayer &files_;
    EditorState state_;
    bool ended_ = false;
};

}  // namespace tallimor
