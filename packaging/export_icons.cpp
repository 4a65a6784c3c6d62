// Writes the window icon as the PNG files a desktop menu uses: 16 and 32 pixels as drawn, and 48
// pixels scaled from the 32-pixel picture without smoothing, so its pixels stay sharp.
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON16 ICON32 OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QImage small(QString::fromLocal8Bit(argv[1]));
    const QImage large(QString::fromLocal8Bit(argv[2]));
    const QString out = QString::fromLocal8Bit(argv[3]);
    if (small.size() != QSize(16, 16) || large.size() != QSize(32, 32)) {
        std::fprintf(stderr, "the icon pictures must be 16x16 and 32x32\n");
        return 1;
    }
    const QImage scaled = large.convertToFormat(QImage::Format_ARGB32)
                              .scaled(48, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const bool ok = small.save(out + QStringLiteral("/tallimor-16.png")) &&
                    large.save(out + QStringLiteral("/tallimor-32.png")) &&
                    scaled.save(out + QStringLiteral("/tallimor-48.png"));
    return ok ? 0 : 1;
}
