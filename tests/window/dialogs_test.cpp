// The real message and input boxes: buttons, icons, titles and answers for each code in use.
// Each box is answered by a timer that clicks in it once it is up.
#include "tests/support/print_text.h"
#include "window/qt_dialogs.h"
#include "window/qt_translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tallimor::testing {
namespace {

// Runs `answer` on the next modal dialog as soon as it shows.
void WhenModalShows(std::function<void(QWidget *)> answer)
{
    // The timer has no parent and deletes itself through deleteLater once it stops; it polls every
    // 5 ms for a modal dialog, so it must be started before the blocking call that opens the
    // dialog, whose event loop then fires it.
    auto *timer = new QTimer;
    // The count is shared so that every copy of the lambda sees the same number; 2000 polls of 5
    // ms give the dialog about ten seconds, or more if the timer fires late, to come up.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && ++*ticks < 2000)
            return;
        // Stopping before the answer runs makes each call of WhenModalShows answer exactly one
        // dialog, even when the answer spins the event loop.
        timer->stop();
        timer->deleteLater();
        if (!modal) {
            ADD_FAILURE() << "no dialog came up";
            return;
        }
        // The answer runs inside the dialog's own event loop, so clicking or rejecting here is
        // what lets the blocking MessageBox or InputBox call return.
        answer(modal);
        // Whatever the answer did, the box must not wait for a user.
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
    timer->start(5);
}

// One row per style in use: the style, the number it must equal, the buttons and icon the box must
// show, the button to press, and the answer the call must give.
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
    // The answer records what the box shows before pressing, since the checks can run only after
    // MessageBox has returned.
    WhenModalShows([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        shownButtons = box->standardButtons();
        shownIcon = box->icon();
        shownTitle = box->windowTitle();
        shownText = box->text();
        // A press of NoButton means Esc; the rows expect Esc to give Ok on a box with only OK and
        // Cancel on a box with OK and Cancel.
        if (c.press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(c.press)->click();
    });
    // The style's number is the sum of its parts, for example OkCancel (1) with Exclamation (48)
    // gives 49, and RetryCancel (5) with Exclamation (48) gives 53.
    EXPECT_EQ(c.style.Code(), c.code);
    // The text goes in with a "\r\n" break and must show with a single "\n"; an empty title must
    // show the program's name.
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
        BoxCase{Buttons::OkCancel, 1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon,
                QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::OkCancel, 1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon,
                QMessageBox::NoButton, Answer::Cancel},
        BoxCase{Buttons::Ok | Icon::Exclamation, 48, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok,
                Answer::Ok},
        BoxCase{Buttons::OkCancel | Icon::Exclamation, 49, QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Warning, QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::RetryCancel | Icon::Exclamation, 53, QMessageBox::Retry | QMessageBox::Cancel,
                QMessageBox::Warning, QMessageBox::Retry, Answer::Retry},
        BoxCase{Buttons::RetryCancel | Icon::Exclamation, 53, QMessageBox::Retry | QMessageBox::Cancel,
                QMessageBox::Warning, QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::Ok | Icon::Information, 64, QMessageBox::Ok, QMessageBox::Information,
                QMessageBox::Ok, Answer::Ok},
        BoxCase{Buttons::OkCancel | Icon::Information, 65, QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Information, QMessageBox::Cancel, Answer::Cancel},
        BoxCase{Buttons::OkCancel | Icon::Information, 65, QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Information, QMessageBox::Ok, Answer::Ok}));

// A title passed to MessageBox replaces the program's name in the box's title bar.
TEST(MessageBoxTitle, AGivenTitleIsShown)
{
    QWidget parent;
    QtDialogs dialogs(&parent);
    QString title;
    WhenModalShows([&](QWidget *modal) {
        title = modal->windowTitle();
        qobject_cast<QMessageBox *>(modal)->button(QMessageBox::Ok)->click();
    });
    dialogs.MessageBox(QStringLiteral("text"), Buttons::Ok | Icon::Information,
                       QStringLiteral("Instructions..."));
    EXPECT_EQ(title, QStringLiteral("Instructions..."));
}

// Each "\r\n" or "\n\r" pair turns into one break and a lone "\r" into "\n": "a\n\r\n\rb" splits
// into two "\n\r" pairs and so shows two breaks, while "a\n\nb" keeps both of its breaks.
TEST(DisplayText, EachLineBreakPairShowsAsOneBreak)
{
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\r\n\rb")), QStringLiteral("a\n\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\nb")), QStringLiteral("a\n\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\rb\r")), QStringLiteral("a\nb\n"));
    EXPECT_EQ(DisplayText(QStringLiteral("plain")), QStringLiteral("plain"));
}

// The parent is declared before the dialogs, so it is made first and destroyed last, after the
// QtDialogs that hold a pointer to it.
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
    // The box must open empty, with no text filled in beforehand.
    EXPECT_EQ(preset, QString());
}

TEST_F(InputBoxTest, CancelGivesTheEmptyText)
{
    WhenModalShows([](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        input->setTextValue(QStringLiteral("typed"));
        // Text typed before Cancel must not come back: a rejected box gives the empty string.
        input->reject();
    });
    EXPECT_EQ(dialogs.InputBox(QStringLiteral("prompt"), QStringLiteral("Enter File Name")), QString());
}

// Qt's own buttons in the desktop's language, with Qt's translations installed
// (qt6-translations-l10n): the prompt and the boxes the program asks with. Their titles and
// texts are the program's own and stay as they are.
struct TranslatedCase {
    const char *locale;
    bool prompt;  // the input box, or else an OK and Cancel message box
    QStringList buttons;
};

class TranslatedButtons : public ::testing::TestWithParam<TranslatedCase> {};

// The shown buttons' texts as the user reads them, without their access-key marks, in
// alphabetical order (the desktop decides where each button stands).
QStringList ButtonTexts(QWidget *dialog)
{
    // Only visible buttons count; the '&' marks are stripped and the list is sorted, so the
    // expected lists are written in alphabetical order, such as "Abbrechen" before "OK".
    QStringList texts;
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->isVisible())
            texts << button->text().remove(QLatin1Char('&'));
    }
    texts.sort();
    return texts;
}

TEST_P(TranslatedButtons, QtsButtonsSpeakTheLocalesLanguage)
{
    const TranslatedCase c = GetParam();
    const QLocale locale(QLatin1String(c.locale));
    {
        // The translations live only in this block; the code after it checks that destroying them
        // brings back Qt's English words.
        const QtTranslations translations(locale);
        // English needs no translation file, so only other languages must report theirs as
        // installed.
        if (locale.language() != QLocale::English) {
            ASSERT_TRUE(translations.Installed())
                << "no Qt translation for " << c.locale << " in " << QtTranslations::Folder().toStdString()
                << " (scripts/install-deps.sh installs qt6-translations-l10n)";
        }
        QWidget parent;
        QtDialogs dialogs(&parent);
        QStringList shown;
        QString title;
        QString text;
        WhenModalShows([&](QWidget *modal) {
            shown = ButtonTexts(modal);
            title = modal->windowTitle();
            if (auto *input = qobject_cast<QInputDialog *>(modal))
                text = input->labelText();
            else if (auto *box = qobject_cast<QMessageBox *>(modal))
                text = box->text();
            // Either kind of box is rejected: this test looks at its words, not at the answer.
            qobject_cast<QDialog *>(modal)->reject();
        });
        if (c.prompt) {
            dialogs.InputBox(QStringLiteral("Enter the name of a file to open."),
                             QStringLiteral("Enter File Name"));
            EXPECT_EQ(title, QStringLiteral("Enter File Name"));
            EXPECT_EQ(text, QStringLiteral("Enter the name of a file to open."));
        } else {
            dialogs.MessageBox(QStringLiteral("Create it?"), Buttons::OkCancel,
                               QStringLiteral("Create File?"));
            EXPECT_EQ(title, QStringLiteral("Create File?"));
            EXPECT_EQ(text, QStringLiteral("Create it?"));
        }
        EXPECT_EQ(shown, c.buttons);
    }
    // Gone with the translations: Qt's words are English again.
    WhenModalShows([](QWidget *modal) {
        EXPECT_EQ(ButtonTexts(modal), (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
        qobject_cast<QDialog *>(modal)->reject();
    });
    QWidget parent;
    QtDialogs(&parent).InputBox(QStringLiteral("prompt"), QStringLiteral("Enter File Name"));
}

INSTANTIATE_TEST_SUITE_P(Locales, TranslatedButtons,
                         ::testing::Values(TranslatedCase{"de_DE", true, {"Abbrechen", "OK"}},
                                           TranslatedCase{"de_DE", false, {"Abbrechen", "OK"}},
                                           TranslatedCase{"fr_FR", true, {"Annuler", "OK"}},
                                           TranslatedCase{"en_US", true, {"Cancel", "OK"}}));

// What the program does at start: the translations for the user's locale as the environment
// gives it (LANG, LC_ALL, LC_MESSAGES). ctest runs this under LANG=de_DE.UTF-8 as well.
TEST(UsersLocale, QtsButtonsFollowIt)
{
    // The system locale comes from the environment, so the same test checks German when ctest sets
    // LANG to German.
    const QLocale user = QLocale::system();
    const std::map<QLocale::Language, QString> cancel = {
        {QLocale::C, QStringLiteral("Cancel")},
        {QLocale::English, QStringLiteral("Cancel")},
        {QLocale::German, QStringLiteral("Abbrechen")},
    };
    // Only C, English and German have an expected word for Cancel; any other locale fails here
    // rather than at the comparison.
    ASSERT_TRUE(cancel.count(user.language())) << user.name().toStdString();
    const QtTranslations translations(user);
    QWidget parent;
    QStringList shown;
    WhenModalShows([&shown](QWidget *modal) {
        shown = ButtonTexts(modal);
        qobject_cast<QDialog *>(modal)->reject();
    });
    QtDialogs(&parent).InputBox(QStringLiteral("Enter the name of a file to open."),
                                QStringLiteral("Enter File Name"));
    // Sorted as ButtonTexts gives them: "Abbrechen" and "Cancel" both come before "OK".
    EXPECT_EQ(shown, (QStringList{cancel.at(user.language()), QStringLiteral("OK")}));
}

}  // namespace
}  // namespace tallimor::testing
