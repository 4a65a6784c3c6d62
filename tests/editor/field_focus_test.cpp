// The whole-number check when a field box loses the focus, and the telling of a number to fix
// that comes once, whatever the focus does meanwhile.
#include "tests/editor/editor_fixture.h"

#include <utility>

namespace tallimor::testing {
namespace {

using FieldFocus = EditorTest;

// The fixture uses this value for the focus going to a button rather than to a box.
constexpr int NoBox = FakeView::NoBox;

// Checks for exactly one box with the given text, only an OK button, no icon and an empty title.
// File errors differ: they carry the "File Error" title and an exclamation icon.
void ExpectTold(const ScriptedDialogs &dialogs, const QString &text)
{
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, text);
    EXPECT_EQ(dialogs.boxes[0].style, Buttons::Ok);
    EXPECT_EQ(dialogs.boxes[0].title, QString());
}

TEST_F(FieldFocus, LeavingAnyBoxChecksTheNumberInBoxTwo)
{
    struct Case {
        const char *number;
        bool told;
    };
    // When a box is left, these cases show what is told. It is told for a text that reads as above
    // 32,767, including a fraction just over it and a number with spaces before it and words after
    // it. It is not told at exactly 32,767, for empty or non-numeric text, or for the negative and
    // bracketed forms.
    const Case cases[] = {
        {"40000", true},  {"32768", true}, {"32767.5", true}, {"  99999 apples", true}, {"1E+400", true},
        {"32767", false}, {"", false},     {"abc", false},    {"-40000", false},        {"(40000)", false},
    };
    // From a box to another or to a button; box 2 itself, too.
    const std::pair<int, int> moves[] = {{Box::Profit, Box::Owned},
                                         {Box::Purchase, NoBox},
                                         {Box::Number, Box::Date},
                                         {Box::Owned, Box::Total}};
    for (const Case &c : cases) {
        // One move leaves box Number itself, so the check runs whichever box loses the focus.
        for (const auto &[from, to] : moves) {
            SCOPED_TRACE(::testing::Message() << c.number << " from " << from << " to " << to);
            // The focus is set directly and Type writes only the text, so no focus-lost event
            // fires until MoveFocusTo.
            view.focus = from;
            Type(Box::Number, QString::fromLatin1(c.number));
            dialogs.boxes.clear();
            // An answer is queued only when a box is expected, one answer for each box shown.
            if (c.told)
                dialogs.QueueAnswer(Answer::Ok);

            MoveFocusTo(to);

            if (c.told) {
                ExpectTold(dialogs, NumberTooLargeText);
                // The focus is taken back to box Number so the user can fix the entry there.
                EXPECT_EQ(view.focus, Box::Number);
            } else {
                EXPECT_TRUE(dialogs.boxes.empty());
                EXPECT_EQ(view.focus, to);
            }
            // The entry is neither corrected nor cleared.
            EXPECT_EQ(Box(Box::Number), QString::fromLatin1(c.number)) << "left as typed";
        }
    }
}

TEST_F(FieldFocus, TheCheckComesAgainEachTimeABoxIsLeft)
{
    Load(PageFileBytes(2));
    view.focus = Box::Purchase;
    Type(Box::Number, QStringLiteral("40000"));
    dialogs.QueueAnswer(Answer::Ok);
    // The first leave is told, and the focus returns to box Number.
    MoveFocusTo(Box::Recent);
    EXPECT_EQ(view.focus, Box::Number);
    dialogs.QueueAnswer(Answer::Ok);
    // Box Number is left again with the same text, so a second box comes.
    MoveFocusTo(Box::Date);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(view.focus, Box::Number);

    // After the fix, leaving brings no box, the focus stays where it went, and the file is
    // unchanged.
    Type(Box::Number, QStringLiteral("12"));
    MoveFocusTo(Box::Date);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(view.focus, Box::Date);
    EXPECT_EQ(FileBytes(), PageFileBytes(2)) << "the check saves nothing";
}

// However the focus moves while the user is told what to enter (the program taking it to the
// box, or the user while the message box is up), the message comes once.
TEST_F(FieldFocus, TheUserIsToldOnceWhateverTheFocusDoesMeanwhile)
{
    struct Case {
        const char *name;
        const char *number;
        QString told;
        std::function<void()> run;  // with the focus in box 1
    };
    // Each command runs its own check and stops; moving the focus back to box Number must not
    // bring a second box. The save case gives the lower-bound message, which the plain leave check
    // never shows.
    const Case cases[] = {
        {"leaving box 1", "40000", NumberTooLargeText, [this] { MoveFocusTo(Box::Owned); }},
        {"next page", "40000", NumberTooLargeText, [this] { editor.NextPage(); }},
        {"add page", "50000", NumberTooLargeText, [this] { editor.AddPage(); }},
        {"save", "-40000", QStringLiteral("Enter a number greater than -32,769"),
         [this] { editor.SaveIfChanged(); }},
    };
    // When true, the focus moves to Profit while the box is up. That fires focus-lost on box
    // Number with the bad entry still in it, yet only one box may come.
    for (bool userMovesMeanwhile : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (userMovesMeanwhile ? ", the user moving meanwhile" : ""));
            LoadOn(3, 2);
            view.focus = Box::Purchase;
            Type(Box::Number, QString::fromLatin1(c.number));
            dialogs.boxes.clear();
            dialogs.QueueAnswer(Answer::Ok);
            dialogs.whileShown = [&] {
                if (userMovesMeanwhile)
                    MoveFocusTo(Box::Profit);
            };

            c.run();

            // Cleared so no later box runs a hook that refers to this iteration's locals.
            dialogs.whileShown = nullptr;
            ExpectTold(dialogs, c.told);
            EXPECT_EQ(view.focus, Box::Number);
            // The command stopped: the page did not change, nothing was added and nothing was
            // saved.
            EXPECT_EQ(editor.State().CurrentRecord, 2);
            EXPECT_EQ(FileBytes(), PageFileBytes(3));
            // Closes every handle so the next LoadOn opens the file afresh.
            files.CloseAll();
        }
    }
}

}  // namespace
}  // namespace tallimor::testing
