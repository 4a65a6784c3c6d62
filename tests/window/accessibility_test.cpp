// What a screen reader is given: the question panels as alerts named by their questions, told
// when they are shown; a name of its own for every control a user can reach; and no designer's
// name anywhere.
#include "tests/window/window_fixture.h"

#include <QAccessible>
#include <QMap>
#include <QObject>
#include <QPushButton>

#include <functional>

namespace tallimor::testing {
namespace {

QAccessibleInterface *Accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Visits every object a screen reader is shown, with the panel (alert) it lies in, if any.
void VisitShown(QAccessibleInterface *node, QAccessibleInterface *alert,
                const std::function<void(QAccessibleInterface *, QAccessibleInterface *)> &visit)
{
    if (!node || node->state().invisible)
        return;
    visit(node, alert);
    if (node->role() == QAccessible::AlertMessage)
        alert = node;
    for (int i = 0; i < node->childCount(); ++i)
        VisitShown(node->child(i), alert, visit);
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

// The alert event itself goes to the screen readers only where the platform has accessibility,
// which the offscreen platform has not: the end-to-end test finds the panel as an alert over the
// accessibility bus.
TEST_F(Accessibility, EachPanelIsAnAlertNamedByItsQuestion)
{
    Box(Box::Recent)->setFocus(Qt::OtherFocusReason);
    for (const Panel &panel : Panels) {
        QWidget *widget = Find(QLatin1String(panel.name));
        QAccessibleInterface *shown = Accessible(widget);
        ASSERT_NE(shown, nullptr) << panel.name;
        EXPECT_EQ(shown->role(), QAccessible::AlertMessage) << panel.name;
        EXPECT_EQ(shown->text(QAccessible::Name), QLatin1String(panel.question)) << panel.name;
        EXPECT_TRUE(shown->state().invisible) << panel.name << " before it is shown";

        Show(panel);
        ASSERT_COMES(widget->isVisible());
        EXPECT_FALSE(shown->state().invisible) << panel.name;
        EXPECT_EQ(FocusName(), QStringLiteral("FieldBoxes(3)")) << "the focus stays where it was";
    }
}

TEST_F(Accessibility, EveryControlInReachHasANameOfItsOwn)
{
    for (const Panel &panel : Panels)
        Show(panel);  // every panel's buttons in reach too
    // A panel's "Yes" and "No" are told with its question, so their names are their own within it.
    QMap<QAccessibleInterface *, QMap<QString, int>> namesIn;
    VisitShown(Accessible(&Window()), nullptr,
               [&namesIn](QAccessibleInterface *node, QAccessibleInterface *alert) {
                   if (node->state().focusable)
                       ++namesIn[alert][node->text(QAccessible::Name)];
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
