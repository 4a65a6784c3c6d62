/*
 * Holds the file helpers for tests: a temporary directory that is current for the test's lifetime,
 * byte-level reading and writing that fails the test on error, and page files built from
 * recognisable numbered pages.
 */
#include "tests/support/temp_dir.h"

#include "conversions/conversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tallimor::testing {

ScopedTempDir::ScopedTempDir()
{
    char buffer[4096];
    // If the old directory cannot be found, `previous_` stays empty and the destructor leaves the
    // current directory as it is.
    if (getcwd(buffer, sizeof buffer))
        previous_ = buffer;
    EXPECT_TRUE(dir_.isValid());
    EXPECT_EQ(chdir(QFile::encodeName(dir_.path()).constData()), 0);
}

ScopedTempDir::~ScopedTempDir()
{
    // This runs before `dir_` is destroyed, so the test leaves the temporary directory before it
    // is deleted.
    if (!previous_.isEmpty() && chdir(previous_.constData()) != 0)
        ADD_FAILURE() << "cannot return to " << previous_.constData();
}

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT returns from this function only, so the test goes on after a failed write with the
    // failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool FileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

unsigned ModeOf(const QString &path)
{
    struct stat st;
    // lstat, not stat, so a symbolic link gives its own mode and not its target's.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QStringList Entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

PageRecord NumberedPage(int n)
{
    PageRecord page;
    // Number is narrowed to 16 bits, so n must fit in an int16.
    page.Number = static_cast<std::int16_t>(n);
    page.TotalAmount = n * 1.25;
    page.DateSerial = n;
    page.ProfitText = StoreFixed(QStringLiteral("P%1").arg(n), ShortTextWidth);
    page.PurchaseText = StoreFixed(QStringLiteral("Q%1").arg(n), ShortTextWidth);
    page.RecentText = StoreFixed(QStringLiteral("R%1").arg(n), ShortTextWidth);
    page.OwnedText = StoreFixed(QStringLiteral("O%1").arg(n), OwnedTextWidth);
    return page;
}

QByteArray PageFileBytes(int count)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += EncodeRecord(NumberedPage(n));
    return bytes;
}

QByteArray FileOfPages(std::initializer_list<int> numbers)
{
    QByteArray bytes;
    for (int n : numbers)
        bytes += EncodeRecord(NumberedPage(n));
    return bytes;
}

}  // namespace tallimor::testing
