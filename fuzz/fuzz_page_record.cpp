// Any 109 bytes as a page file: load, show, capture and save must neither crash nor write
// anything when nobody changed the page, and what is captured must survive the disk form.
#include "conversions/conversions.h"
#include "editor/editor.h"
#include "tests/support/fake_view.h"
#include "tests/support/scripted_dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace {

QTemporaryDir *dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dir = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tallimor;
    if (size < static_cast<std::size_t>(RecordLength))
        return 0;
    QByteArray bytes(reinterpret_cast<const char *>(data), RecordLength);
    // The byte after the record picks the locale, so the shown texts vary with it.
    static const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::French, QLocale::France)};
    SetUserLocale(locales[size > 109 ? data[109] % 3 : 0]);

    const QString path = dir->filePath(QStringLiteral("PAGE.DAT"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    FileLayer files;
    testing::FakeView view;
    testing::SilentDialogs dialogs;
    Editor editor(view, dialogs, files);
    auto &state = editor.State();
    state.FileName = path;
    state.FileNumber = files.FreeHandle();
    files.Open(state.FileNumber, path, ModeRandom, RecordLength);
    editor.LoadOpenedFile();
    editor.SaveIfChanged();  // nothing typed: nothing may be written
    files.CloseAll();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes)
        std::abort();

    // What the boxes gave back is a page that encodes and decodes to itself.
    const PageRecord captured = state.Snapshot;
    const PageRecord again = DecodeRecord(EncodeRecord(captured).constData());
    if (!(again == captured))
        std::abort();
    return 0;
}
