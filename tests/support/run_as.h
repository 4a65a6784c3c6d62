// Running a piece of a test as another user, with real user and group ids (needs root).
#pragma once

#include <functional>
#include <vector>

#include <sys/types.h>

namespace tallimor::testing {

// Runs `work` in a child process as `user` with `groups` (its first the user's own), in the
// current folder; true when the child ran it and it gave true.
bool RunAs(uid_t user, std::vector<gid_t> groups, const std::function<bool()> &work);

}  // namespace tallimor::testing
