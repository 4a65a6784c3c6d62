// The file system a page file lies on, as the mount holding it tells, and the ones on which a
// page file cannot be changed in place.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace tallimor {

// The type of the mount of the device `device` (a FileStatus's) in a mount table laid out as
// /proc/self/mountinfo is ("ext4", "fuse.sshfs", "fuse.fusefat"...); empty where none matches.
QByteArray MountTypeIn(const QByteArray &mountTable, std::uint64_t device);
// The same from this process's own mount table; empty where it cannot be read.
QByteArray MountTypeOf(std::uint64_t device);

// Whether a page file cannot be changed in place on a mount of that type: Debian's fusefat (0.1a)
// puts a write made through a descriptor after a read further on at the wrong offset.
bool WritesGoAstray(const QByteArray &mountType);

}  // namespace tallimor
