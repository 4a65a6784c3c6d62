// Who may read and who may write a file by its mode and its access list, as the host decides it,
// and whether one file grants anybody more than another.
#pragma once

#include "store/file_system.h"

#include <cstdint>

namespace tallimor {

constexpr std::uint32_t ReadAccess = 4, WriteAccess = 2;

// Whether `user` (with the groups the file system says it is in) is granted all of `wanted`
// (ReadAccess, WriteAccess) by the file's owner bits, its named user entries, its owning group's
// and named groups' entries (any of those the user is in will do), or its other bits, in that
// order, each entry but the owner's and other's within the mask. Root is granted all.
bool Grants(FileSystem &fs, std::uint32_t user, const FileStatus &file, std::uint32_t wanted);

// Whether `file` grants nobody but its own owner (and root) more than `than` grants: its other
// bits, named users and groups (within its mask) take in no more than `than`'s, and everyone
// `than` names to give less than its other bits is named in `file` as well, given no more.
// `than`'s owner may do anything with it, being free to change its mode.
bool GrantsNoMore(const FileStatus &file, const FileStatus &than);

}  // namespace tallimor
