// A shown, active main window over scripted dialogs and real files in a temporary directory.
#pragma once

#include "store/file_layer.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "window/form1.h"

#include <QApplication>
#include <QColor>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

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
