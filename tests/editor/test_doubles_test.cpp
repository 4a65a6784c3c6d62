// The scripted boxes the tests answer with cannot let a box pass unseen: a box nobody scripted,
// and an answer nobody asked for, each fail the test.
#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace tallimor::testing {
namespace {

TEST(ScriptedDialogsTest, AnUnscriptedBoxFailsTheTestAndAgreesToNothing)
{
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            EXPECT_EQ(dialogs.MessageBox(QStringLiteral("Replace it?"), Buttons::OkCancel, QString()),
                      Answer::Cancel);
        },
        "message box not scripted: \"Replace it?\"");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            EXPECT_EQ(dialogs.InputBox(QStringLiteral("Enter a name."), QString()), QString());
        },
        "input box not scripted: \"Enter a name.\"");
}

TEST(ScriptedDialogsTest, AnAnswerNobodyAskedForFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.QueueAnswer(Answer::Retry);
        },
        "answer 4 scripted but no box asked for it");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.QueueInput(QStringLiteral("PAGES"));
        },
        "\"PAGES\" scripted but no input box asked for it");
}

}  // namespace
}  // namespace tallimor::testing
