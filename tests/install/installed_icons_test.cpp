// The icons of an installed tree: 16 and 32 pixels exactly as drawn, 48 pixels enlarged from
// the 32-pixel picture without blurring. The prefix comes in TALLIMOR_INSTALLED, the drawn
// pictures in TALLIMOR_ICON_SOURCES.
#include <QColor>
#include <QImage>
#include <QSet>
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

class InstalledIcons : public ::testing::Test {
protected:
    void SetUp() override
    {
        installed_ = FromEnvironment("TALLIMOR_INSTALLED");
        sources_ = FromEnvironment("TALLIMOR_ICON_SOURCES");
        if (installed_.isEmpty() || sources_.isEmpty())
            GTEST_SKIP() << "run by tests/install/run.sh, which installs a tree first";
    }
    QImage Installed(int size)
    {
        return Load(installed_ +
                    QStringLiteral("/share/icons/hicolor/%1x%1/apps/org.tallimor.Tallimor.png").arg(size));
    }
    QImage Drawn(int size) { return Load(sources_ + QStringLiteral("/icon-%1.xpm").arg(size)); }

    QString installed_;
    QString sources_;
};

TEST_F(InstalledIcons, SmallSizesAreThePicturesAsDrawn)
{
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        const QImage installed = Installed(size);
        ASSERT_EQ(installed.size(), QSize(size, size));
        EXPECT_EQ(installed, Drawn(size));
        EXPECT_EQ(qAlpha(installed.pixel(0, 0)), 0) << "the background is transparent";
    }
}

TEST_F(InstalledIcons, LargeSizeIsTheMiddlePictureEnlargedWithoutBlurring)
{
    const QImage large = Installed(48);
    const QImage drawn = Drawn(32);
    ASSERT_EQ(large.size(), QSize(48, 48));

    // Every pixel is one of the drawn pixels at the matching place, never a blend of two.
    QSet<QRgb> drawnColours;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x)
            drawnColours.insert(drawn.pixel(x, y));
    }
    auto near = [](int i) { return std::pair{i * 2 / 3, (i * 2 + 1) / 3}; };
    int blended = 0;
    int misplaced = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const QRgb pixel = large.pixel(x, y);
            const auto [x0, x1] = near(x);
            const auto [y0, y1] = near(y);
            blended += drawnColours.contains(pixel) ? 0 : 1;
            misplaced += (pixel == drawn.pixel(x0, y0) || pixel == drawn.pixel(x1, y0) ||
                          pixel == drawn.pixel(x0, y1) || pixel == drawn.pixel(x1, y1))
                             ? 0
                             : 1;
        }
    }
    EXPECT_EQ(blended, 0) << "pixels of a colour the drawn picture does not have";
    EXPECT_EQ(misplaced, 0) << "pixels not taken from the drawn picture at their place";
}

}  // namespace
