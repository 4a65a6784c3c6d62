// The window after its page file was left, and while a long change runs.
#include "tests/window/window_fixture.h"

#include <QMetaObject>

#include <cstdio>

namespace tallimor::testing {
namespace {

using ClosedFileWindow = WindowTest;

// Another program renames its own file over the page file, and Save File finds it: the window
// then shows no file, and every control that runs a page command says that none is open,
// until Open File opens one.
TEST_F(ClosedFileWindow, EveryPageControlSaysNoFileIsOpen)
{
    OpenPages(3);
    const QString pages = dir.File(QStringLiteral("PAGES"));
    const QByteArray theirs = PageFileBytes(2);
    WriteBytes(dir.File(QStringLiteral("THEIRS")), theirs);
    ASSERT_EQ(std::rename(qPrintable(dir.File(QStringLiteral("THEIRS"))), qPrintable(pages)), 0);
    Window().SetFieldText(Box::Owned, QStringLiteral("typed"));
    dialogs.QueueAnswer(Answer::Ok);

    Run(QStringLiteral("Command4"));

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
    EXPECT_EQ(Window().windowTitle(), QStringLiteral("Tallimor for Windows 95"));
    for (int index = 0; index < FieldBoxCount; ++index)
        EXPECT_EQ(Window().FieldText(index), QString()) << index;

    struct Control {
        const char *name;
        const char *panel;  // shown first: the control is its Yes
    };
    const Control controls[] = {
        {"Command4", nullptr},           {"mnuFileSave", nullptr},    {"mnuOptionsSave", nullptr},
        {"NextRecord", nullptr},         {"mnuOptionsNext", nullptr}, {"PreviousRecord", nullptr},
        {"mnuOptionsPrevious", nullptr}, {"AddRecord", nullptr},      {"mnuOptionsAdd", nullptr},
        {"Command5", "Picture1"},        {"Command9", "Picture3"},    {"mnuOptionsSaveR", nullptr},
    };
    for (const Control &control : controls) {
        SCOPED_TRACE(control.name);
        if (control.panel)
            Find(QLatin1String(control.panel))->show();
        Window().SetFieldText(Box::Purchase, QStringLiteral("typed"));
        dialogs.boxes.clear();
        dialogs.QueueAnswer(Answer::Ok);

        Run(QLatin1String(control.name));

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  QStringLiteral("No page file is open: choose Open File to open one."));
        EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok | Icon::Exclamation);
        EXPECT_EQ(dialogs.boxes[0].title, QString());
        EXPECT_EQ(ReadBytes(pages), theirs);
        if (control.panel) {
            EXPECT_FALSE(Find(QLatin1String(control.panel))->isVisible());
        }
    }

    dialogs.boxes.clear();
    dialogs.QueueInput(QStringLiteral("pages"));
    Run(QStringLiteral("OpenFile"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Window().windowTitle(), QStringLiteral("PAGES: Stock  1 of  2"));
    EXPECT_EQ(Window().FieldText(Box::Profit), QStringLiteral("P1"));
}

// The progress of a long change is shown in the caption, and the window goes on running what
// it has to do meanwhile, such as painting.
TEST_F(ClosedFileWindow, ProgressShowsInTheCaptionAndTheWindowKeepsRunning)
{
    bool ran = false;
    QMetaObject::invokeMethod(
        &Window(), [&ran] { ran = true; }, Qt::QueuedConnection);

    Window().ShowProgress(QStringLiteral("PAGES: deleting page 2, 45% done"));

    EXPECT_EQ(Window().windowTitle(), QStringLiteral("PAGES: deleting page 2, 45% done"));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tallimor::testing
