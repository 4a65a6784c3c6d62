// The real message and input boxes: buttons, icons, titles and answers for each code in use.
// Each box is answered by a timer that clicks in it once it is up.
#include "window/qt_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace tallimor::testing {
namespace {

// Runs `answer` on the next modal dialog as soon as it shows.
void WhenModalShows(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && ++*ticks < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (!modal) {
            ADD_FAILURE() << "no dialog came up";
            return;
        }
        answer(modal);
        // Whatever the answer did, the box must not wait for a user.
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
    timer->start(5);
}

struct BoxCase {
    BoxStyle style;
    int code;  // the code the style stands for
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;  // NoButton: press Esc
    Answer answer;
};

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxTest, ShowsTheCodesButtonsAndIconAndGivesTheAnswer)
{
    const BoxCase c = GetParam();
    QWidget parent;
    QtDialogs dialogs(&parent);
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QString shownTitle;
    QString shownText;
    WhenModalShows([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        shownButtons = box->standardButtons();
        shownIcon = box->icon();
        shownTitle = box->windowTitle();
        shownText = box->text();
        if (c.press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(c.press)->click();
    });
    EXPECT_EQ(c.style.Code(), c.code);
    EXPECT_EQ(dialogs.MessageBox(QStringLiteral("one\r\ntwo"), c.style, QString()), c.answer);
    EXPECT_EQ(shownButtons, c.buttons);
    EXPECT_EQ(shownIcon, c.icon);
    EXPECT_EQ(shownTitle, QStringLiteral("Tallimor for Windows 95"));
    EXPECT_EQ(shownText, QStringLiteral("one\ntwo"));
}

INSTANTIATE_TEST_SUITE_P(
    CodesInUse, MessageBoxTest,
    ::testing::Values(
        BoxCase{Buttons::Ok, 0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::Ok, 0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::NoButton, Answer::Ok},
        BoxCase{Buttons::OkCancel, 1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::OkCancel, 1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::NoButton, Answer::Cancel},
        BoxCase{Buttons::Ok | Icon::Exclamation, 48, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::OkCancel | Icon::Exclamation, 49, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::RetryCancel | Icon::Exclamation, 53, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Retry, Answer::Retry},
        BoxCase{Buttons::RetryCancel | Icon::Exclamation, 53, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::Ok | Icon::Information, 64, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::OkCancel | Icon::Information, 65, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Information, QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::OkCancel | Icon::Information, 65, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Information, QMessageBox::Ok, Answer::Ok}));

TEST(MessageBoxTitle, AGivenTitleIsShown)
{
    QWidget parent;
    QtDialogs dialogs(&parent);
    QString title;
    WhenModalShows([&](QWidget *modal) {
        title = modal->windowTitle();
        qobject_cast<QMessageBox *>(modal)->button(QMessageBox::Ok)->click();
    });
    dialogs.MessageBox(QStringLiteral("text"), Buttons::Ok | Icon::Information, QStringLiteral("Instructions..."));
    EXPECT_EQ(title, QStringLiteral("Instructions..."));
}

TEST(DisplayText, EachLineBreakPairShowsAsOneBreak)
{
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\r\n\rb")), QStringLiteral("a\n\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\nb")), QStringLiteral("a\n\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\rb\r")), QStringLiteral("a\nb\n"));
    EXPECT_EQ(DisplayText(QStringLiteral("plain")), QStringLiteral("plain"));
}

class InputBoxTest : public ::testing::Test {
protected:
    QWidget parent;
    QtDialogs dialogs{&parent};
};

TEST_F(InputBoxTest, GivesTheTypedTextUnderItsTitle)
{
    QString title, label, preset;
    WhenModalShows([&](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        ASSERT_NE(input, nullptr);
        title = input->windowTitle();
        label = input->labelText();
        preset = input->textValue();
        input->setTextValue(QStringLiteral("pages.dat"));
        input->accept();
    });
    EXPECT_EQ(dialogs.InputBox(QStringLiteral("Enter the name of a file to open."),
                               QStringLiteral("Enter File Name")),
              QStringLiteral("pages.dat"));
    EXPECT_EQ(title, QStringLiteral("Enter File Name"));
    EXPECT_EQ(label, QStringLiteral("Enter the name of a file to open."));
    EXPECT_EQ(preset, QString());
}

TEST_F(InputBoxTest, CancelGivesTheEmptyText)
{
    WhenModalShows([](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        input->setTextValue(QStringLiteral("typed"));
        input->reject();
    });
    EXPECT_EQ(dialogs.InputBox(QStringLiteral("prompt"), QStringLiteral("Enter File Name")), QString());
}

}  // namespace
}  // namespace tallimor::testing
