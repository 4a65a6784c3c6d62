/*
 * Builds the main window over the fixture's scripted dialogs and file layer, shows it and waits
 * until it is active. Teardown removes the window before closing the files. OpenPages opens a page
 * file through the editor, and Run drives a control by its object name.
 */
#include "tests/window/window_fixture.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

namespace tallimor::testing {

WindowTest::WindowTest() : window_(std::make_unique<Form1>(&dialogs, &files))
{
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
}

WindowTest::~WindowTest()
{
    // The window goes first, while the file layer it was handed still stands; only then are the
    // files it left open closed.
    window_.reset();
    files.CloseAll();
}

void WindowTest::OpenPages(int count)
{
    WriteBytes(dir.File(QStringLiteral("PAGES")), PageFileBytes(count));
    dialogs.QueueInput(QStringLiteral("pages"));
    Window().PageEditor().OpenCommand(PromptOpen);
    ASSERT_EQ(Window().PageEditor().State().RecordCount, count);
    ASSERT_NE(Window().PageEditor().State().FileNumber, 0);
    // Clears the boxes and prompts the open recorded, so a test sees only what comes after.
    dialogs.boxes.clear();
    dialogs.prompts.clear();
}

void WindowTest::Run(const QString &name)
{
    if (auto *button = window_->findChild<QPushButton *>(name)) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    auto *action = window_->findChild<QAction *>(name);
    ASSERT_NE(action, nullptr) << name.toStdString();
    action->trigger();
}

}  // namespace tallimor::testing
