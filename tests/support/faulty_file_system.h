// A file system that passes every call to the host's, except those it is told to fail.
#pragma once

#include "store/file_system.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <vector>

namespace tallimor::testing {

enum class Op {
    Open,
    Close,
    ReadAt,
    WriteAt,
    Truncate,
    Sync,
    SetPermissions,
    StatOpen,
    Lock,
    Stat,
    Rename,
    Remove,
    SyncDirectory,
    ListDirectory,
    SetCurrentDirectory,
    Lstat,
    ReadLink,
    MakeDirectory,
    Access,
    Write,
    SyncData,
    LockRange,
    SetOwner,
    SetAccess,
    Link,
};

class FaultyFileSystem : public FileSystem {
public:
    struct Fault {
        Op op;
        int error;      // errno given back
        int skip = 0;   // calls that still succeed first
        int times = 1;  // failures in a row; -1 for every later call
        // Only calls on a path holding this: a path call's own path, or for a call on a
        // descriptor the path it was opened under. `skip` then counts only such calls. A lock
        // file's calls are failed only by a fault that names their path, and never counted.
        QByteArray pathContains = {};
        // WriteAt: write half of the data before failing. Write: write half, then fail, or
        // with error 0 give back the short count.
        bool partial = false;
        // Runs when the fault strikes, before the call: another program's doing at that
        // instant. With error 0 the call then goes on as usual.
        std::function<void()> action = {};
    };

    void Add(const Fault &fault) { faults_.push_back(fault); }
    void FailNext(Op op, int error, int skip = 0, int times = 1) { Add({op, error, skip, times, {}, false}); }
    void Clear() { faults_.clear(); }
    // Runs as this user from now on, for the files the program may trust; the host's until set.
    void SetEffectiveUser(std::uint32_t user) { user_ = static_cast<std::int64_t>(user); }
    int Calls(Op op) const;

    int Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions) override;
    int Close(int fd) override;
    std::int64_t ReadAt(int fd, char *data, std::int64_t length, std::int64_t offset) override;
    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override;
    int Truncate(int fd, std::int64_t length) override;
    int Sync(int fd) override;
    int SetPermissions(int fd, std::uint32_t permissions) override;
    int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
    int SetAccess(int fd, std::uint32_t permissions, const AccessList &access) override;
    std::uint32_t EffectiveUser() override;
    bool UserInGroup(std::uint32_t user, std::uint32_t group) override;
    // Makes `user` a member of `group` for UserInGroup, besides what the host says.
    void AddMember(std::uint32_t user, std::uint32_t group) { members_.push_back({user, group}); }
    int StatOpen(int fd, FileStatus *status) override;
    int Lock(int fd) override;
    int SyncData(int fd) override;
    int LockRange(int fd, RangeLock kind) override;
    int Stat(const QByteArray &path, FileStatus *status) override;
    int Lstat(const QByteArray &path, FileStatus *status) override;
    int ReadLink(const QByteArray &path, QByteArray *target) override;
    int Rename(const QByteArray &from, const QByteArray &to) override;
    int Remove(const QByteArray &path) override;
    int Link(const QByteArray &from, const QByteArray &to) override;
    int SyncDirectory(const QByteArray &path) override;
    int ListDirectory(const QByteArray &path, std::vector<QByteArray> *names) override;
    int SetCurrentDirectory(const QByteArray &path) override;
    int MakeDirectory(const QByteArray &path, std::uint32_t permissions) override;
    int Access(const QByteArray &path, int mode) override;
    std::int64_t Write(int fd, const char *data, std::int64_t length) override;

private:
    // The errno to give back for this call, or 0 to pass it on. Sets *partial for a
    // WriteAt or Write that should write half first.
    int Check(Op op, const QByteArray &path, bool *partial = nullptr);
    // The path a descriptor was opened under; empty for one this file system did not open.
    QByteArray PathOf(int fd) const;

    std::vector<Fault> faults_;
    std::map<Op, int> calls_;
    std::map<int, QByteArray> opened_;  // each open descriptor's path, as given to Open
    std::int64_t user_ = -1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members_;
};

}  // namespace tallimor::testing
