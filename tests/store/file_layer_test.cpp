// Files under handle numbers: error numbers, modes, names looked up ignoring case, locks.
#include "store/file_layer.h"
#include "store/journal.h"
#include "store/messages.h"

#include "store/page_record.h"
#include "tests/store/store_test_util.h"
#include "tests/support/children.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::ErrorOf;
using testing::FaultyFileSystem;
using testing::ModeOf;
using testing::Op;
using testing::OpenPageFile;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

// Each host failure maps to exactly one of the program's error numbers, but several failures share
// a number: ENOENT and ENOTDIR both give 76, and EACCES, EPERM and EROFS all give 70. The numbers
// for ENXIO, ENOMEDIUM, EACCES, ENOSPC, EMFILE and EIO reappear in HostFailuresBecomeTheirNumbers
// below, so the two tables must be changed together.
TEST(FileErrorNumberTest, OneNumberPerHostFailure)
{
    struct Row {
        int hostError;
        std::int16_t number;
    };
    const Row rows[] = {
        {ENOENT, 76},      {ENOTDIR, 76}, {ENXIO, 68},  {ENODEV, 68},      {ENOMEDIUM, 71},
        {EMEDIUMTYPE, 71}, {EIO, 57},     {ENOSPC, 61}, {EDQUOT, 61},      {ENAMETOOLONG, 52},
        {EINVAL, 52},      {EILSEQ, 52},  {EACCES, 70}, {EPERM, 70},       {EROFS, 70},
        {EISDIR, 75},      {EMFILE, 67},  {ENFILE, 67}, {EWOULDBLOCK, 55}, {EBADF, 75},
        {ELOOP, 75},       {ETXTBSY, 75}, {EEXIST, 75},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FileErrorNumber(row.hostError), row.number) << "errno " << row.hostError;
}

// Each mode is opened twice. The first open has no file there, which shows whether the mode
// creates one. The second open finds the twelve bytes "old contents", which shows whether the mode
// keeps or empties them and whether it takes an in-place change.
TEST(FileLayerTest, ModesOpenAsTheySay)
{
    ScopedTempDir dir;
    const QString name = QStringLiteral("FILE.DAT");
    struct Row {
        std::int16_t mode;
        bool createsMissing;
        bool keepsContents;
        bool changesInPlace;  // locked, with a journal
    };
    const Row rows[] = {
        {ModeOutput, true, false, false}, {ModeInput, false, true, false}, {ModeAppend, true, true, false},
        {ModeRandom, true, true, true},   {ModeBinary, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        FileLayer files;
        // Each row starts with the file missing; otherwise the file an earlier row created would
        // be found and the createsMissing check would mean nothing.
        QFile::remove(dir.File(name));
        const std::int16_t missing = ErrorOf([&] { files.Open(1, name, row.mode, RecordLength); });
        EXPECT_EQ(missing, row.createsMissing ? 0 : FileErrors::FileNotFound);
        EXPECT_EQ(testing::FileExists(dir.File(name)), row.createsMissing);
        // Handle 1 must be free again before the second open, since opening a handle that is still
        // open fails with AlreadyOpen.
        files.CloseAll();

        WriteBytes(dir.File(name), "old contents");
        files.Open(1, name, row.mode, RecordLength);
        // "old contents" is 12 bytes. Only ModeOutput and ModeInput leave keepsContents false; the
        // missing-file open shows ModeInput creates no file, so ModeOutput is the mode that
        // empties the file on open.
        EXPECT_EQ(files.Length(1), row.keepsContents ? 12 : 0);
        PageChange change;
        change.length = 3;
        change.data = "NEW";
        // The expected "NEW contents" shows the three bytes replace the first three of the file,
        // with no offset set here.
        if (row.changesInPlace) {
            files.Change(1, change);
            files.CloseAll();
            EXPECT_EQ(ReadBytes(dir.File(name)), QByteArray("NEW contents"));
        } else {
            EXPECT_EQ(ErrorOf([&] { files.Change(1, change); }), FileErrors::BadFileMode);
            files.CloseAll();
            EXPECT_EQ(ReadBytes(dir.File(name)),
                      row.keepsContents ? QByteArray("old contents") : QByteArray());
        }
    }
    FileLayer files;
    // 0 and 6 lie just outside the five modes tested above; both are refused before a handle is
    // taken, so nothing is left open.
    EXPECT_EQ(ErrorOf([&] { files.Open(1, name, 0, RecordLength); }), FileErrors::BadFileMode);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, name, 6, RecordLength); }), FileErrors::BadFileMode);
    EXPECT_EQ(files.OpenCount(), 0);
}

// A name whose folder part is missing, or is a plain file as "PLAIN/X.DAT" is, gives PathNotFound
// in every mode. A missing file in a folder that exists gives FileNotFound only where nothing
// would create it.
TEST(FileLayerTest, MissingDirectoryIsToldFromMissingFile)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PLAIN"), "x");
    FileLayer files;
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "NODIR/X.DAT", ModeRandom, RecordLength); }),
              FileErrors::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "NODIR/X.DAT", ModeInput, RecordLength); }),
              FileErrors::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "PLAIN/X.DAT", ModeRandom, RecordLength); }),
              FileErrors::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "X.DAT", ModeInput, RecordLength); }), FileErrors::FileNotFound);
    // Exists throws for a missing folder but returns false for a missing file in an existing one.
    EXPECT_EQ(ErrorOf([&] { static_cast<void>(files.Exists("NODIR/X.DAT")); }), FileErrors::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.Remove("NODIR/X.DAT"); }), FileErrors::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.Remove("X.DAT"); }), FileErrors::FileNotFound);
    EXPECT_FALSE(files.Exists("X.DAT"));
    EXPECT_TRUE(files.Exists("PLAIN"));

    QDir(dir.Path()).mkdir("SUB");
    EXPECT_EQ(ErrorOf([&] { static_cast<void>(files.Exists("SUB")); }),
              FileErrors::PathFileAccess);  // a folder is no page file
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "SUB", ModeRandom, RecordLength); }), FileErrors::PathFileAccess);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "SUB", ModeInput, RecordLength); }), FileErrors::PathFileAccess);
    EXPECT_EQ(files.OpenCount(), 0);
}

// FreeHandle returns the lowest unused number counting from 1, so closing 2 of 1, 2 and 3 makes 2
// the next free handle. Numbers of zero or below are BadFileName, as is any call on a handle that
// is not open.
TEST(FileLayerTest, HandlesAreTheLowestFreeNumbers)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("F"), "x");
    FileLayer files;
    EXPECT_EQ(files.FreeHandle(), 1);
    for (std::int16_t h = 1; h <= 3; ++h)
        files.Open(h, "F", ModeInput, 0);
    files.Close(2);
    EXPECT_EQ(files.FreeHandle(), 2);
    EXPECT_FALSE(files.IsOpen(2));
    EXPECT_TRUE(files.IsOpen(3));

    EXPECT_EQ(ErrorOf([&] { files.Open(3, "F", ModeInput, 0); }), FileErrors::AlreadyOpen);
    EXPECT_EQ(ErrorOf([&] { files.Open(0, "F", ModeInput, 0); }), FileErrors::BadFileName);
    EXPECT_EQ(ErrorOf([&] { files.Open(-4, "F", ModeInput, 0); }), FileErrors::BadFileName);
    EXPECT_EQ(ErrorOf([&] { static_cast<void>(files.Length(2)); }), FileErrors::BadFileName);
    EXPECT_EQ(ErrorOf([&] { files.Close(2); }), FileErrors::BadFileName);

    // The same file F is opened over and over in ModeInput, which the lock tests show takes no
    // lock, until every handle up to MaxHandle is used.
    while (files.OpenCount() < MaxHandle)
        files.Open(files.FreeHandle(), "F", ModeInput, 0);
    EXPECT_EQ(ErrorOf([&] { static_cast<void>(files.FreeHandle()); }), FileErrors::TooManyFiles);
    files.CloseAll();
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(files.FreeHandle(), 1);
}

// Names are matched one path component at a time, ignoring letter case. ResolveName returns the
// names as they are on the disk.
TEST(FileLayerTest, NamesAreFoundWhateverTheirLetterCase)
{
    ScopedTempDir dir;
    QDir(dir.Path()).mkpath("Data/Sub");
    WriteBytes(dir.File("Data/Stocks.dat"), "mixed");
    WriteBytes(dir.File("Data/Sub/Both"), "exact lower");
    WriteBytes(dir.File("Data/Sub/BOTH"), "exact upper");
    WriteBytes(dir.File("Data/Back\\Slash"), "backslash");
    FileLayer files;

    EXPECT_EQ(ResolveName(files.System(), "DATA/STOCKS.DAT"), QByteArray("Data/Stocks.dat"));
    EXPECT_TRUE(files.Exists("DATA/STOCKS.DAT"));
    EXPECT_TRUE(files.Exists("./data/stocks.DAT"));
    // Even the temporary folder's absolute path, fully upper-cased, resolves.
    EXPECT_TRUE(files.Exists(dir.Path().toUpper() + "/DATA/STOCKS.DAT"));
    // "\" is part of the name, not a separator.
    EXPECT_TRUE(files.Exists("DATA/BACK\\SLASH"));
    // With "\" not a separator, this is a single name under the top folder, and no entry matches
    // it.
    EXPECT_FALSE(files.Exists("DATA\\STOCKS.DAT"));
    // An exact match wins; otherwise the first in byte order.
    EXPECT_EQ(ResolveName(files.System(), "DATA/SUB/Both"), QByteArray("Data/Sub/Both"));
    // "both" matches neither entry exactly, and "BOTH" sorts before "Both" because 'O' (0x4F) is
    // below 'o' (0x6F).
    EXPECT_EQ(ResolveName(files.System(), "DATA/SUB/both"), QByteArray("Data/Sub/BOTH"));
    // What is not found stays as given, from there on.
    EXPECT_EQ(ResolveName(files.System(), "DATA/NEW/FILE"), QByteArray("Data/NEW/FILE"));

    files.Open(1, "DATA/STOCKS.DAT", ModeRandom, RecordLength);
    // PathOf gives the path found on the disk, while NameOf keeps the name as the program typed
    // it.
    EXPECT_EQ(files.PathOf(1), QByteArray("Data/Stocks.dat"));
    EXPECT_EQ(files.NameOf(1), QStringLiteral("DATA/STOCKS.DAT"));
    char bytes[5];
    files.ReadAt(1, bytes, 5, 0);
    EXPECT_EQ(QByteArray(bytes, 5), QByteArray("mixed"));

    // NEW.DAT is not found, so it is created under the name as given, but inside "Data", the
    // folder the lookup resolved.
    files.Open(2, "DATA/NEW.DAT", ModeRandom, RecordLength);  // created in the directory found
    EXPECT_TRUE(testing::FileExists(dir.File("Data/NEW.DAT")));

    files.CloseAll();
    // Remove resolves letter case the same way before it deletes.
    files.Remove("data/stocks.dat");
    EXPECT_FALSE(testing::FileExists(dir.File("Data/Stocks.dat")));
}

// The typed name has been capitalised by the program, and "straße" became "STRASSE": entries are
// compared capitalised the same way, so the file is found and no second one is made beside it.
TEST(FileLayerTest, NamesAreFoundAsTheProgramCapitalisesThem)
{
    ScopedTempDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QString::fromUtf8("Maße")));
    WriteBytes(dir.File(QString::fromUtf8("straße.dat")), "street");
    WriteBytes(dir.File(QString::fromUtf8("Maße/Fuß")), "foot");
    struct Row {
        const char *typed;
        const char *found;
    };
    // A leading "./" is kept. Both the folder and the file are matched, as in "MASSE/FUSS". A name
    // with no match comes back exactly as typed.
    const Row rows[] = {
        {"STRASSE.DAT", "straße.dat"},
        {"./STRASSE.DAT", "./straße.dat"},
        {"MASSE/FUSS", "Maße/Fuß"},
        {"STRASSE.NEW", "STRASSE.NEW"},
    };
    FileLayer files;
    for (const Row &row : rows) {
        EXPECT_EQ(QFile::decodeName(ResolveName(files.System(), QString::fromUtf8(row.typed))),
                  QString::fromUtf8(row.found))
            << row.typed;
    }
    // The open lands on the existing file; 6 is the byte length of "street".
    files.Open(1, "STRASSE.DAT", ModeRandom, RecordLength);
    EXPECT_EQ(files.Length(1), 6);
    EXPECT_TRUE(files.Exists("MASSE/FUSS"));
    // No second file beside it; the lock file is named after the file found.
    EXPECT_EQ(testing::Entries(dir.Path()),
              QStringList({QString::fromUtf8(".~~Lck~~.straße.dat"), QString::fromUtf8("Maße"),
                           QString::fromUtf8("straße.dat")}));
}

// A link that leads to no file is never followed to make the file at its far end.
// A name is bytes. One that is not text in the system's encoding reaches the program with
// stand-ins for its bytes: it is refused, and never found by letter case as another name whose
// bytes decode to the same stand-ins.
TEST(FileLayerTest, ANameThatIsNotTextIsRefusedAndNeverMatched)
{
    // Two names that differ from each other are both refused, by ResolveName and by Open alike.
    // Afterwards the one file in the folder holds the same bytes and is still alone, so nothing
    // was made or matched.
    ScopedTempDir dir;
    WriteBytes(QFile::decodeName("\xfe.dat"), testing::PageFileBytes(1));
    FileLayer files;
    for (const QString &name : {QFile::decodeName("\xff.dat"), QFile::decodeName("\xff.DAT")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(ErrorOf([&] { static_cast<void>(ResolveName(HostFileSystem(), name)); }),
                  FileErrors::BadFileName);
        EXPECT_EQ(ErrorOf([&] { files.Open(1, name, ModeRandom, RecordLength); }), FileErrors::BadFileName);
    }
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(ReadBytes(QFile::decodeName("\xfe.dat")), testing::PageFileBytes(1));
    EXPECT_EQ(testing::Entries(dir.Path()).size(), 1);
}

// A file the open makes is on the disk, with its name in its folder, before anything is
// written to it; a flush that fails is an open that failed.
TEST(FileLayerTest, AFileTheOpenMakesIsFlushedWithItsFolder)
{
    // Creating NEW.DAT costs exactly one file flush and one folder flush. Opening OTHER.DAT, which
    // already exists, adds neither, so both counts stay at 1.
    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files(fs);
    files.Open(1, "NEW.DAT", ModeRandom, RecordLength);
    EXPECT_EQ(fs.Calls(Op::Sync), 1);
    EXPECT_EQ(fs.Calls(Op::SyncDirectory), 1);
    WriteBytes(dir.File("OTHER.DAT"), testing::PageFileBytes(1));
    files.Open(2, "OTHER.DAT", ModeRandom, RecordLength);  // there already: nothing to flush
    files.CloseAll();
    EXPECT_EQ(fs.Calls(Op::Sync), 1);
    EXPECT_EQ(fs.Calls(Op::SyncDirectory), 1);

    // When the folder flush fails, the open is reported as DeviceIo and no handle is kept.
    fs.FailNext(Op::SyncDirectory, EIO);
    EXPECT_EQ(ErrorOf([&] { files.Open(1, "THIRD.DAT", ModeRandom, RecordLength); }), FileErrors::DeviceIo);
    EXPECT_EQ(files.OpenCount(), 0);
}

// A file removed (its only page deleted) stays removed after a power cut: its folder is flushed
// once the name is gone, and a flush that fails is told.
TEST(FileLayerTest, AFileRemovedIsFlushedOutOfItsFolder)
{
    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files(fs);
    WriteBytes(dir.File("ONE.DAT"), testing::PageFileBytes(1));
    files.Open(1, "ONE.DAT", ModeRandom, RecordLength);
    bool goneWhenFlushed = false;
    // This entry carries error 0 and a callback. At the first folder flush it only records whether
    // the name was already gone, and the RemoveOpen call still succeeds.
    fs.Add({Op::SyncDirectory, 0, 0, 1, {}, false, [&] {
                goneWhenFlushed = !testing::FileExists(dir.File("ONE.DAT"));
            }});
    files.RemoveOpen(1);
    EXPECT_TRUE(goneWhenFlushed);
    EXPECT_EQ(files.OpenCount(), 0);

    WriteBytes(dir.File("TWO.DAT"), testing::PageFileBytes(1));
    files.Open(1, "TWO.DAT", ModeRandom, RecordLength);
    fs.FailNext(Op::SyncDirectory, EIO);
    // The failed flush is reported, yet the handle is released all the same.
    EXPECT_EQ(ErrorOf([&] { files.RemoveOpen(1); }), FileErrors::DeviceIo);
    EXPECT_EQ(files.OpenCount(), 0);
}

TEST(FileLayerTest, ALinkToNothingIsNoPlaceToMakeAFile)
{
    ScopedTempDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Far"));
    // LINK is created inside the temporary folder and points at "Far/Made", which does not exist
    // yet.
    ASSERT_TRUE(QFile::link("Far/Made", dir.File("LINK")));
    FileLayer files;
    // The lambda returns the reason text of the FileError the call throws, and checks that its
    // number is PathFileAccess. A call that does not throw returns "no failure", which then fails
    // the comparison with leadsNowhere.
    auto reason = [](auto &&call) {
        try {
            call();
        } catch (const FileError &error) {
            EXPECT_EQ(error.Number(), FileErrors::PathFileAccess);
            return FileErrorReason(error);
        }
        return QStringLiteral("no failure");
    };
    const QString leadsNowhere = QStringLiteral("it is a link that leads to no file");
    // The lowercase "link" still resolves to LINK by letter case.
    EXPECT_EQ(reason([&] { static_cast<void>(files.Exists("link")); }), leadsNowhere);
    for (std::int16_t mode : {ModeOutput, ModeAppend, ModeRandom, ModeBinary})
        EXPECT_EQ(reason([&] { files.Open(1, "LINK", mode, RecordLength); }), leadsNowhere) << mode;
    EXPECT_EQ(files.OpenCount(), 0);
    // Every creating mode refused, so nothing was made at the link's far end, and the link itself
    // is left in place.
    EXPECT_TRUE(testing::Entries(dir.File("Far")).isEmpty());
    EXPECT_TRUE(QFileInfo(dir.File("LINK")).isSymLink());

    // Once the file is there, the link leads to it like any other.
    WriteBytes(dir.File("Far/Made"), "made");
    EXPECT_TRUE(files.Exists("LINK"));
    files.Open(1, "LINK", ModeRandom, RecordLength);
    EXPECT_EQ(files.Length(1), 4);
}

// The file is 5 bytes long. Reading 6 bytes from offset 0, or 1 byte from offset 5, would end past
// the file's end; reading exactly 5 bytes from 0 succeeds, so ErrorOf gives 0.
TEST(FileLayerTest, ShortReadIsPastEndOfFile)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("F"), "12345");
    FileLayer files;
    files.Open(1, "F", ModeBinary, 0);
    char bytes[8];
    EXPECT_EQ(ErrorOf([&] { files.ReadAt(1, bytes, 6, 0); }), FileErrors::PastEndOfFile);
    EXPECT_EQ(ErrorOf([&] { files.ReadAt(1, bytes, 1, 5); }), FileErrors::PastEndOfFile);
    EXPECT_EQ(ErrorOf([&] { files.ReadAt(1, bytes, 5, 0); }), 0);
}

// A host that moves at most a few bytes per call and is interrupted now and then.
class TricklingFileSystem : public FaultyFileSystem {
public:
    // Every third call, counting reads and writes together, returns -EINTR with nothing moved.
    // Other reads move at most 7 bytes.
    std::int64_t ReadAt(int fd, char *data, std::int64_t length, std::int64_t offset) override
    {
        if (++calls_ % 3 == 0)
            return -EINTR;
        return FaultyFileSystem::ReadAt(fd, data, std::min<std::int64_t>(length, 7), offset);
    }
    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override
    {
        // Writes move at most 5 bytes per call, so a single record takes many calls and meets
        // several interruptions.
        if (++calls_ % 3 == 0)
            return -EINTR;
        return FaultyFileSystem::WriteAt(fd, data, std::min<std::int64_t>(length, 5), offset);
    }

private:
    // One counter is shared by both reads and writes, so the interruptions fall wherever the two
    // kinds of call interleave.
    int calls_ = 0;
};

// The disk must hold exactly the bytes of three pages, and page 3 must read back whole. That only
// happens if the layer retries after EINTR and keeps going after short transfers until every byte
// has moved.
TEST(FileLayerTest, PartialAndInterruptedTransfersAreCompleted)
{
    ScopedTempDir dir;
    TricklingFileSystem fs;
    FileLayer files(fs);
    const std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
    for (int n = 1; n <= 3; ++n)
        WriteRecord(files, handle, n, testing::NumberedPage(n));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), testing::PageFileBytes(3));
    PageRecord page;
    ReadRecord(files, handle, 3, page);
    EXPECT_EQ(page, testing::NumberedPage(3));
}

TEST(FileLayerTest, HostFailuresBecomeTheirNumbers)
{
    ScopedTempDir dir;
    FaultyFileSystem fs;
    FileLayer files(fs);
    struct Row {
        int hostError;
        std::int16_t number;
    };
    for (const Row row :
         {Row{ENXIO, 68}, {ENOMEDIUM, 71}, {EACCES, 70}, {ENOSPC, 61}, {EMFILE, 67}, {EIO, 57}}) {
        // FailNext fails only the next Open call, so each row sees its own failure and the final
        // open after the loop succeeds.
        fs.FailNext(Op::Open, row.hostError);
        EXPECT_EQ(ErrorOf([&] { files.Open(1, "F", ModeRandom, RecordLength); }), row.number);
        EXPECT_FALSE(files.IsOpen(1));
    }
    files.Open(1, "F", ModeRandom, RecordLength);
    PageChange change;
    change.length = 3;
    change.data = "NEW";
    fs.FailNext(Op::SyncData, EIO);
    EXPECT_EQ(ErrorOf([&] { files.Change(1, change); }), FileErrors::DeviceIo);
    // EROFS becomes PermissionDenied, the same number 70 the table above gives it.
    fs.FailNext(Op::WriteAt, EROFS);
    EXPECT_EQ(ErrorOf([&] { files.Change(1, change); }), FileErrors::PermissionDenied);
    // This fault skips one Close and strikes once, so it is the second Close of the file that
    // fails.
    fs.Add({Op::Close, EIO, 1, 1, {}, false});  // the file's journal is closed first
    EXPECT_EQ(ErrorOf([&] { files.Close(1); }), FileErrors::DeviceIo);
    EXPECT_FALSE(files.IsOpen(1));  // gone all the same
}

// The lock is held by the open file, not by the layer. A second layer in the same process is
// refused in both ModeRandom and ModeBinary, even under a name differing only in letter case, and
// so is a second handle in the first layer. In none of these cases is the file written.
TEST(FileLayerLockTest, SecondOpenOfALockedFileIsAlreadyOpen)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), testing::PageFileBytes(2));
    FileLayer first;
    FileLayer second;
    first.Open(1, "PAGES.DAT", ModeRandom, RecordLength);

    EXPECT_EQ(ErrorOf([&] { second.Open(1, "PAGES.DAT", ModeRandom, RecordLength); }),
              FileErrors::AlreadyOpen);
    EXPECT_EQ(ErrorOf([&] { second.Open(1, "pages.dat", ModeBinary, 0); }), FileErrors::AlreadyOpen);
    EXPECT_EQ(ErrorOf([&] { first.Open(2, "PAGES.DAT", ModeRandom, RecordLength); }),
              FileErrors::AlreadyOpen);
    EXPECT_EQ(second.OpenCount(), 0);
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), testing::PageFileBytes(2));

    first.Close(1);
    // Once the first layer closes its handle, the lock is released and the second layer can open
    // the file.
    EXPECT_EQ(ErrorOf([&] { second.Open(1, "PAGES.DAT", ModeRandom, RecordLength); }), 0);
}

TEST(FileLayerLockTest, AnotherProcessGetsAlreadyOpen)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), testing::PageFileBytes(2));
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, "PAGES.DAT");

    testing::Children running;
    // The child reports what its own open returned through its exit status. It calls _exit so the
    // child runs none of the parent's exit handlers.
    const pid_t child = running.Fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLayer other;
        const std::int16_t error = ErrorOf([&] { other.Open(1, "PAGES.DAT", ModeRandom, RecordLength); });
        _exit(error);
    }
    int status = 0;
    ASSERT_EQ(running.Wait(child, &status), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The lock holds across processes, and the refused open leaves the file's bytes as they were.
    EXPECT_EQ(WEXITSTATUS(status), FileErrors::AlreadyOpen);
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), testing::PageFileBytes(2));
    files.Close(handle);
}

// A host on which another program renames a new file over the page file right after our open,
// before our lock.
class ReplacingFileSystem : public FaultyFileSystem {
public:
    int Lock(int fd) override
    {
        // Only the first Lock call swaps the file: a new file is renamed over PAGES.DAT after the
        // descriptor was opened but before it is locked.
        if (!replaced_) {
            replaced_ = true;
            WriteBytes("REPLACEMENT", "new file");
            EXPECT_EQ(HostFileSystem().Rename("REPLACEMENT", "PAGES.DAT"), 0);
        }
        return FaultyFileSystem::Lock(fd);
    }

private:
    bool replaced_ = false;
};

TEST(FileLayerLockTest, AFileReplacedBeforeTheLockIsOpenedAgain)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), "old file");
    ReplacingFileSystem fs;
    FileLayer files(fs);
    // The read below returns the replacing file's contents, not "old file". Another layer's open
    // is then refused, so the lock that is kept is on the file now under that name.
    files.Open(1, "PAGES.DAT", ModeRandom, RecordLength);
    char bytes[8];
    files.ReadAt(1, bytes, 8, 0);
    EXPECT_EQ(QByteArray(bytes, 8), QByteArray("new file"));
    FileLayer other;
    EXPECT_EQ(ErrorOf([&] { other.Open(1, "PAGES.DAT", ModeRandom, RecordLength); }),
              FileErrors::AlreadyOpen);
}

}  // namespace
}  // namespace tallimor
