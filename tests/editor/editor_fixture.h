// An editor over a fake window, scripted dialogs and real page files in a temporary directory
// reached through a file system that can be told to fail.
#pragma once

#include "editor/editor.h"
#include "store/journal.h"
#include "store/page_record.h"
#include "tests/support/fake_view.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <array>

namespace tallimor::testing {

inline const QString PageFileName = QStringLiteral("STOCKS.DAT");

// Page n (1 to 6) of a file of pages NumberedPage(1..) as its boxes show it, US English.
inline std::array<QString, FieldBoxCount> ShownNumberedPage(int n)
{
    static const char *const amounts[] = {"$1.25", "$2.50", "$3.75", "$5.00", "$6.25", "$7.50"};
    static const char *const dates[] = {"12/31/1899", "1/1/1900", "1/2/1900",
                                        "1/3/1900",   "1/4/1900", "1/5/1900"};
    return {
        QStringLiteral("P%1").arg(n), QStringLiteral("Q%1").arg(n),        QString::number(n),
        QStringLiteral("R%1").arg(n), QString::fromLatin1(amounts[n - 1]), QString::fromLatin1(dates[n - 1]),
        QStringLiteral("O%1").arg(n)};
}

// The boxes as they are with no file open.
inline const std::array<QString, FieldBoxCount> EmptyBoxes{};

inline QByteArray RecordBytes(const QByteArray &file, int n)
{
    return file.mid((n - 1) * RecordLength, RecordLength);
}

class EditorTest : public ::testing::Test {
protected:
    // The fake window tells the editor of every box losing the focus, as the window does.
    EditorTest()
    {
        view.focusLost = [this](int index) { editor.FieldLostFocus(index); };
    }

    // Writes `bytes` as the page file and loads it the way the open command does once it has
    // opened a file.
    void Load(const QByteArray &bytes, const QString &name = PageFileName)
    {
        WriteBytes(dir.File(name), bytes);
        EditorState &state = editor.State();
        state.FileName = name;
        state.FileNumber = files.FreeHandle();
        files.Open(state.FileNumber, name, ModeRandom, RecordLength);
        editor.LoadOpenedFile();
    }

    // Loads a file of `count` numbered pages and shows page `current`.
    void LoadOn(int count, int current)
    {
        Load(PageFileBytes(count));
        editor.State().CurrentRecord = current;
        editor.ShowCurrentRecord();
    }

    QByteArray FileBytes(const QString &name = PageFileName) const { return ReadBytes(dir.File(name)); }
    PageRecord StoredPage(int n) const { return DecodeRecord(RecordBytes(FileBytes(), n).constData()); }

    // The journal of the page file, as the boxes name it: beside it, named after it.
    QString JournalName(const QString &name = PageFileName) const
    {
        return QStringLiteral(".~~Jnl~~.") + name;
    }

    QString Box(int index) const { return view.fields.at(index); }
    void Type(int index, const QString &text) { view.fields.at(index) = text; }
    // The user moves the focus to box `index`, or to a button (FakeView::NoBox).
    void MoveFocusTo(int index) { view.FocusField(index); }
    std::array<QString, FieldBoxCount> Boxes() const
    {
        std::array<QString, FieldBoxCount> boxes;
        for (int i = 0; i < FieldBoxCount; ++i)
            boxes[i] = view.fields[i];
        return boxes;
    }

    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files{fs};
    FakeView view;
    ScriptedDialogs dialogs;
    Editor editor{view, dialogs, files};
};

}  // namespace tallimor::testing
