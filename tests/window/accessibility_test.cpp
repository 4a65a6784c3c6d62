// What a screen reader is given: the question panels as notifications named by their
// questions, and the caption as it changes, spoken by the showing of a notification, the event a
// screen reader speaks without the focus moving; a name of its own for every control a user can
// reach; and no designer's name anywhere.
#include "tests/window/window_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMap>
#include <QObject>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <utility>

namespace tallimor::testing {
namespace {

QAccessibleInterface *Accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Visits every object a screen reader is shown, with the panel (notification) it lies in, if any.
void VisitShown(QAccessibleInterface *node, QAccessibleInterface *panel,
                const std::function<void(QAccessibleInterface *, QAccessibleInterface *)> &visit)
{
    if (!node || node->state().invisible)
        return;
    visit(node, panel);
    if (node->role() == QAccessible::Notification)
        panel = node;
    for (int i = 0; i < node->childCount(); ++i)
        VisitShown(node->child(i), panel, visit);
}

// Each panel, with what shows it without taking the focus: a menu entry, or a click that is not
// the mouse's.
struct Panel {
    const char *name;
    const char *shownBy;
    const char *question;
};
const Panel Panels[] = {
    {"Picture1", "mnuOptionsDelete", "Are you sure you want to delete this Stock page?"},
    {"Picture2", "mnuFileExit", "Are you sure you want to exit Tallimor?"},
    {"Picture3", "Command2",
     "This will replace the current data for Additional Information. Do you wish to continue?"},
};

class Accessibility : public WindowTest {
public:
    void Show(const Panel &panel)
    {
        if (auto *button = Window().findChild<QPushButton *>(QLatin1String(panel.shownBy)))
            button->click();
        else
            Run(QLatin1String(panel.shownBy));
    }
};

// Every notification the window shows, by its text: what a screen reader speaks of it. Qt itself
// tells the screen reader of every object shown (the end-to-end test hears it over the
// accessibility bus); the offscreen platform has no screen reader, so the showing is seen here.
class Spoken : public QObject {
public:
    Spoken() { QApplication::instance()->installEventFilter(this); }
    ~Spoken() override { QApplication::instance()->removeEventFilter(this); }
    QStringList TakeAll() { return std::exchange(texts_, {}); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            QAccessibleInterface *shown = Accessible(object);
            if (shown && shown->role() == QAccessible::Notification)
                texts_ << shown->text(QAccessible::Name);
        }
        return false;
    }

private:
    QStringList texts_;
};

TEST_F(Accessibility, EachPanelIsSpokenAsItIsShownWhileTheFocusStays)
{
    Spoken spoken;
    Box(Box::Recent)->setFocus(Qt::OtherFocusReason);
    for (const Panel &panel : Panels) {
        QWidget *widget = Find(QLatin1String(panel.name));
        QAccessibleInterface *shown = Accessible(widget);
        ASSERT_NE(shown, nullptr) << panel.name;
        EXPECT_EQ(shown->role(), QAccessible::Notification) << panel.name;
        EXPECT_EQ(shown->text(QAccessible::Name), QLatin1String(panel.question)) << panel.name;
        // How to answer, which the panel's buttons, out of the focus's way, do not tell.
        EXPECT_EQ(shown->text(QAccessible::Description), QStringLiteral("Yes, Alt+Y; No, Alt+N"))
            << panel.name;
        EXPECT_TRUE(shown->state().invisible) << panel.name << " before it is shown";
        spoken.TakeAll();

        Show(panel);
        ASSERT_COMES(widget->isVisible());
        EXPECT_FALSE(shown->state().invisible) << panel.name;
        EXPECT_EQ(spoken.TakeAll(), QStringList{QLatin1String(panel.question)}) << panel.name;
        EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(3)")) << "the focus stays where it was";
    }
}

// Copy and Save, from its panel and from the menu, tells a screen reader once the page is
// saved, which nothing on the screen shows where the focus is. Where a box stopped it, the box
// has said why, and nothing more is told.
TEST_F(Accessibility, CopyAndSaveSaysWhenItHasSaved)
{
    OpenPages(2);
    Spoken spoken;
    Run(QStringLiteral("Command2"));
    ASSERT_COMES(Find(QStringLiteral("Picture3"))->isVisible());
    spoken.TakeAll();
    Run(QStringLiteral("Command9"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{CopiedAndSavedText}) << "Yes on the copy panel";
    Run(QStringLiteral("mnuOptionsSaveR"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{CopiedAndSavedText}) << "the menu's Copy and Save";

    // A number the page cannot hold: the box asks for another, and the page is not saved.
    Find<QLineEdit>(QStringLiteral("FieldBoxes(%1)").arg(Box::Number))->setText(QStringLiteral("99999"));
    dialogs.QueueAnswer(Answer::Ok);
    Run(QStringLiteral("mnuOptionsSaveR"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(spoken.TakeAll(), QStringList());
}

// The caption, which tells the page shown and how far a long change has gone, is spoken as it
// changes: a new page at once, and a change's progress at its start and then every two seconds.
TEST_F(Accessibility, TheCaptionIsSpokenAsItChanges)
{
    OpenPages(3);
    auto now = std::chrono::steady_clock::time_point{};
    Window().SetProgressClock([&] { return now; });
    Spoken spoken;
    Box(Box::Recent)->setFocus(Qt::OtherFocusReason);
    Run(QStringLiteral("NextRecord"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{QStringLiteral("PAGES: Stock  2 of  3")});
    Run(QStringLiteral("mnuOptionsAdd"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{QStringLiteral("PAGES: Stock  4 of  4")});
    Run(QStringLiteral("Command4"));  // nothing changed: the same caption, not spoken again
    EXPECT_EQ(spoken.TakeAll(), QStringList());
    EXPECT_EQ(FocusName(), QStringLiteral("Command4"));

    Window().ShowProgress(QStringLiteral("PAGES: deleting, 10% done"));
    Window().ShowProgress(QStringLiteral("PAGES: deleting, 20% done"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{QStringLiteral("PAGES: deleting, 10% done")})
        << "the start of a change, and no more within two seconds";
    now += std::chrono::milliseconds(1900);
    Window().ShowProgress(QStringLiteral("PAGES: deleting, 40% done"));
    EXPECT_EQ(spoken.TakeAll(), QStringList()) << "told again within two seconds";
    now += std::chrono::milliseconds(200);
    Window().ShowProgress(QStringLiteral("PAGES: deleting, 60% done"));
    EXPECT_EQ(spoken.TakeAll(), QStringList{QStringLiteral("PAGES: deleting, 60% done")});
    Window().SetCaption(QStringLiteral("PAGES: Stock  3 of  3"));
    Window().ShowProgress(QStringLiteral("PAGES: deleting, 5% done"));
    EXPECT_EQ(spoken.TakeAll(), (QStringList{QStringLiteral("PAGES: Stock  3 of  3"),
                                             QStringLiteral("PAGES: deleting, 5% done")}))
        << "the next change is told of from its start";
}

TEST_F(Accessibility, EveryControlInReachHasANameOfItsOwn)
{
    for (const Panel &panel : Panels)
        Show(panel);  // every panel's buttons in reach too
    // A panel's "Yes" and "No" are told with its question, so their names are their own within it.
    QMap<QAccessibleInterface *, QMap<QString, int>> namesIn;
    VisitShown(Accessible(&Window()), nullptr,
               [&namesIn](QAccessibleInterface *node, QAccessibleInterface *panel) {
                   if (node->state().focusable)
                       ++namesIn[panel][node->text(QAccessible::Name)];
               });
    int controls = 0;
    for (const auto &names : namesIn) {
        for (auto name = names.begin(); name != names.end(); ++name) {
            EXPECT_FALSE(name.key().isEmpty()) << name.value() << " controls with no name";
            EXPECT_EQ(name.value(), 1) << "controls named " << name.key().toStdString();
            controls += name.value();
        }
    }
    EXPECT_EQ(controls, 16 + 3 * 3) << "the window's controls and the panels with their buttons";
    EXPECT_EQ(Accessible(Box(Box::Owned))->text(QAccessible::Name),
              QStringLiteral("Total owned in stock (Details)"));
    EXPECT_EQ(Accessible(Box(Box::Total))->text(QAccessible::Name),
              QStringLiteral("Total owned in stock (Additional Information)"));
}

TEST_F(Accessibility, NothingIsShownUnderADesignersName)
{
    for (const Panel &panel : Panels)
        Show(panel);
    QStringList designerNames;
    for (QObject *object : Window().findChildren<QObject *>())
        if (!object->objectName().isEmpty())
            designerNames << object->objectName();
    ASSERT_TRUE(designerNames.contains(QStringLiteral("Frame4")));
    QStringList exposed;
    VisitShown(Accessible(&Window()), nullptr, [&](QAccessibleInterface *node, QAccessibleInterface *) {
        const QString name = node->text(QAccessible::Name);
        if (designerNames.contains(name))
            exposed << name;
    });
    EXPECT_EQ(exposed, QStringList());
}

}  // namespace
}  // namespace tallimor::testing
