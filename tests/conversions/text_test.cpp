// Blanks, capitals, fixed-width texts and the 8-bit code page of page files.
#include "conversions/conversions.h"

#include <gtest/gtest.h>

namespace tallimor {
namespace {

// The trim functions strip only the plain space character. An all-blank text trims to empty.
TEST(FixedTexts, TrimRemovesBlanksOnly)
{
    const QString text = QStringLiteral("  a b  ");
    EXPECT_EQ(TrimBoth(text), "a b");
    EXPECT_EQ(TrimLeft(text), "a b  ");
    EXPECT_EQ(TrimRight(text), "  a b");
    EXPECT_EQ(TrimBoth(QStringLiteral("   ")), "");
    // Tab, no-break space and newline are not blanks here, so trimming leaves this text exactly as
    // it was.
    const QString others = QStringLiteral("\t\u00A0a\n");
    EXPECT_EQ(TrimBoth(others), others);
}

TEST(FixedTexts, UpperCase)
{
    EXPECT_EQ(UpperCase(QStringLiteral("stock.dat \u00E9")), QStringLiteral("STOCK.DAT \u00C9"));
}

// StoreFixed pads on the right with spaces or cuts to the width. "abc" at 5 gains two spaces,
// "abcdef" at 3 keeps "abc", a null text becomes all spaces, and width 0 gives an empty text.
TEST(FixedTexts, StoreFixedCutsOrFills)
{
    EXPECT_EQ(StoreFixed(QStringLiteral("abc"), 5), "abc  ");
    EXPECT_EQ(StoreFixed(QStringLiteral("abcdef"), 3), "abc");
    EXPECT_EQ(StoreFixed(QString(), 2), "  ");
    EXPECT_EQ(StoreFixed(QStringLiteral("abc"), 0), "");
}

TEST(CodePage, EncodesToExactlyTheWidth)
{
    struct {
        QString text;
        int width;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("Caf\u00E9 \u20AC"), 8, QByteArray("Caf\xE9 \x80  ", 8)},
        {QStringLiteral("abcdef"), 3, "abc"},
        {QStringLiteral("a\u0101b\u4E2Dc"), 5, "a?b?c"},  // not in the code page
        {QStringLiteral("\u0080"), 1, "?"},               // 0x80 is the euro sign
        {QStringLiteral("x\U0001F600"), 4, "x?? "},       // one "?" per UTF-16 unit
        {QStringLiteral("abc"), 0, ""},
        {QStringLiteral("abc"), -1, ""},
        {QString(), 2, "  "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EncodeCodePage(c.text, c.width), c.bytes) << c.text.toStdString();
}

// Decoding all 256 bytes gives one character per byte, and encoding that text back at width 256
// returns the same bytes, so the mapping runs both ways over the whole page.
TEST(CodePage, EveryByteDecodesAndEncodesBack)
{
    QByteArray all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<char>(b);
    const QString text = DecodeCodePage(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x81], QChar(0x0081));
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    EXPECT_EQ(text[0xE9], QChar(0x00E9));
    EXPECT_EQ(EncodeCodePage(text, 256), all);
}

}  // namespace
}  // namespace tallimor
