// A shown, active main window over scripted dialogs and real files in a temporary directory.
#pragma once

#include "store/file_layer.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "window/form1.h"

#include <QApplication>
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <utility>

// Readable lists and colours in failure messages.
inline void PrintTo(const QStringList &texts, std::ostream *out)
{
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}
inline void PrintTo(const QColor &colour, std::ostream *out)
{
    *out << colour.name().toStdString();
}

namespace tallimor::testing {

// A length of the designer's layout, given in twips, in pixels at 96 dots per inch: 15 twips
// to the pixel.
inline int Px(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

// The client area as designed: 6165 twips wide, 5910 high.
inline QSize DesignedClientSize()
{
    return {Px(6165), Px(5910)};
}

// Lets the window's events run until `condition` holds, or a generous five seconds have gone.
// Whether it came: every caller asserts it, as QTRY_VERIFY does, so that nothing goes on after a
// wait that timed out.
template <class Condition>
[[nodiscard]] bool WaitUntil(Condition &&condition)
{
    return QTest::qWaitFor(std::forward<Condition>(condition), 5000);
}
// Waits for the condition and stops the test, saying which, when it never comes.
#define ASSERT_COMES(condition) \
    ASSERT_TRUE(::tallimor::testing::WaitUntil([&] { return condition; })) << "never came: " #condition

class WindowTest : public ::testing::Test {
public:
    WindowTest();
    ~WindowTest() override;

    Form1 &Window() { return *window_; }
    template <class T = QWidget>
    T *Find(const QString &name)
    {
        T *found = window_->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QWidget *Box(int index) { return Find(QStringLiteral("FieldBoxes(%1)").arg(index)); }
    QString FocusName() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QStringLiteral("(none)");
    }
    // Writes a page file "PAGES" of `count` numbered pages and opens it the way the user does.
    void OpenPages(int count);
    // Clicks a button, or triggers a menu entry, by its name.
    void Run(const QString &name);

    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    FileLayer files;

private:
    std::unique_ptr<Form1> window_;
};

}  // namespace tallimor::testing
