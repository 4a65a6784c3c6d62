// How the store tells a failure: a FileError carrying its file error number, and the one place
// where the host's failures become those numbers.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace tallimor {

// File error numbers. Those with a text in the file-error box first, then ours.
namespace FileErrors {
inline constexpr std::int16_t BadFileName = 52;
inline constexpr std::int16_t BadFileMode = 54;
inline constexpr std::int16_t AlreadyOpen = 55;
inline constexpr std::int16_t DeviceIo = 57;
inline constexpr std::int16_t PastEndOfFile = 62;
inline constexpr std::int16_t BadFileNameOrNumber = 64;
inline constexpr std::int16_t DeviceUnavailable = 68;
inline constexpr std::int16_t DiskNotReady = 71;
inline constexpr std::int16_t PathNotFound = 76;
// Outside the box's table: the open explains them in a box of its own.
inline constexpr std::int16_t Overflow = 6;  // a count beyond what the program can hold
inline constexpr std::int16_t FileNotFound = 53;
inline constexpr std::int16_t DiskFull = 61;
inline constexpr std::int16_t BadRecordNumber = 63;
inline constexpr std::int16_t TooManyFiles = 67;
inline constexpr std::int16_t PermissionDenied = 70;
inline constexpr std::int16_t PathFileAccess = 75;  // also: a name that leads to no plain file
}  // namespace FileErrors

// The one way the file layer reports a failure.
class FileError : public std::runtime_error {
public:
    FileError(std::int16_t number, QString fileName, int hostError = 0, QString reason = QString());
    std::int16_t Number() const { return number_; }
    const QString &FileName() const { return fileName_; }
    int HostError() const { return hostError_; }  // errno, 0 when none
    // The cause in plain words where the host gave none ("it is a folder, not a page file");
    // empty otherwise.
    const QString &Reason() const { return reason_; }

private:
    std::int16_t number_;
    QString fileName_;
    int hostError_;
    QString reason_;
};

// A name the program makes its own files under is taken by an entry that is not a plain file
// (a folder, a link, a pipe, a device) and that entry could not be removed. hostError says why.
class NameInTheWay : public FileError {
public:
    using FileError::FileError;
};

// The name an open file was opened under no longer leads to it: another program has moved or
// replaced it. The program never writes to the file then.
class NoLongerNamed : public FileError {
public:
    using FileError::FileError;
};

// The one place where the host's failures (errno) become file error numbers.
[[nodiscard]] std::int16_t FileErrorNumber(int hostError);

}  // namespace tallimor
