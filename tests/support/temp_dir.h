// A temporary directory for a test, made current while the test runs, and helpers for files,
// directories and page files.
#pragma once

#include "store/page_record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace tallimor::testing {

// Makes a fresh directory current and restores the old current directory afterwards.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    QString Path() const { return dir_.path(); }
    QString File(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

QByteArray ReadBytes(const QString &path);
void WriteBytes(const QString &path, const QByteArray &bytes);
bool FileExists(const QString &path);
// The entry's type and permission bits (st_mode), a link itself and not what it leads to; 0
// when there is no such entry.
unsigned ModeOf(const QString &path);
// The names in a directory, hidden ones included, sorted.
QStringList Entries(const QString &directory);

// A page with recognisable texts: ProfitText "P<n>", PurchaseText "Q<n>", RecentText "R<n>",
// OwnedText "O<n>", Number n, TotalAmount n * 1.25, DateSerial n.
PageRecord NumberedPage(int n);
// A page file of pages NumberedPage(1..count), written byte by byte.
QByteArray PageFileBytes(int count);
// A page file of the pages NumberedPage(n) for each n given, in that order.
QByteArray FileOfPages(std::initializer_list<int> numbers);

}  // namespace tallimor::testing
