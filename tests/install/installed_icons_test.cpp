// The icons of an installed tree: from 32 pixels up, each drawn from the one scalable picture,
// the window's 32-pixel picture (TALLIMOR_ICON_SOURCES/icon-32.xpm) at that size, with whole
// pixels (no colour the picture does not have), and at 32 pixels and its multiples exactly that
// picture, every pixel a square; at 16 pixels the hand-drawn picture (icon-16.xpm), whole, where
// the scalable one drawn that small loses the page's top and right edges. The prefix comes in
// TALLIMOR_INSTALLED.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString FromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

QImage Load(const QString &path)
{
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

class InstalledIcons : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        installed_ = FromEnvironment("TALLIMOR_INSTALLED");
        sources_ = FromEnvironment("TALLIMOR_ICON_SOURCES");
        if (installed_.isEmpty() || sources_.isEmpty())
            GTEST_SKIP() << "run by tests/install/run.sh, which installs a tree first";
    }
    QString Theme() const { return installed_ + QStringLiteral("/share/icons/hicolor"); }

    QString installed_;
    QString sources_;
};

TEST_P(InstalledIcons, IsTheWindowsPictureWithWholePixels)
{
    const int size = GetParam();
    const QImage icon = Load(Theme() + QStringLiteral("/%1x%1/apps/org.tallimor.Tallimor.png").arg(size));
    const QImage drawn = Load(sources_ + QStringLiteral("/icon-32.xpm"));
    ASSERT_EQ(icon.size(), QSize(size, size));
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the background is transparent";

    // Each pixel is one of the drawn pixels that lie under it, never a blend of them; where the
    // size is a multiple of 32, the one drawn pixel under it.
    int blended = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int left = x * 32 / size, right = ((x + 1) * 32 - 1) / size;
            const int top = y * 32 / size, bottom = ((y + 1) * 32 - 1) / size;
            bool found = false;
            for (int v = top; v <= bottom && !found; ++v) {
                for (int u = left; u <= right && !found; ++u) {
                    const QRgb under = drawn.pixel(u, v);
                    const QRgb pixel = icon.pixel(x, y);
                    found = qAlpha(under) == 0 ? qAlpha(pixel) == 0 : pixel == under;
                }
            }
            blended += found ? 0 : 1;
        }
    }
    EXPECT_EQ(blended, 0) << "pixels that are not the drawn picture's at their place";
}

INSTANTIATE_TEST_SUITE_P(Sizes, InstalledIcons, ::testing::Values(32, 48, 64, 128, 256));

TEST_F(InstalledIcons, SixteenPixelsIsTheHandDrawnPicture)
{
    const QImage icon = Load(Theme() + QStringLiteral("/16x16/apps/org.tallimor.Tallimor.png"));
    const QImage drawn = Load(sources_ + QStringLiteral("/icon-16.xpm"));
    ASSERT_EQ(icon.size(), QSize(16, 16));
    ASSERT_EQ(drawn.size(), QSize(16, 16));
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = icon.pixel(x, y), under = drawn.pixel(x, y);
            differing += (qAlpha(under) == 0 ? qAlpha(pixel) == 0 : pixel == under) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels that are not the hand-drawn picture's";
}

TEST_F(InstalledIcons, TheScalablePictureIsInstalledToo)
{
    QFile scalable(Theme() + QStringLiteral("/scalable/apps/org.tallimor.Tallimor.svg"));
    ASSERT_TRUE(scalable.open(QIODevice::ReadOnly)) << scalable.fileName().toStdString();
    EXPECT_TRUE(scalable.readAll().contains("<svg"));
}

}  // namespace
