// Running a piece of a test as another user.
#include "tests/support/run_as.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor::testing {

bool RunAs(uid_t user, std::vector<gid_t> groups, const std::function<bool()> &work)
{
    // In the child, groups are set before the group and the user, as after setuid the process can
    // no longer change them; `groups` must not be empty.
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgroups(groups.size(), groups.data()) == 0 && setgid(groups.front()) == 0 &&
                        setuid(user) == 0 && work();
        // _exit leaves at once, without the exit handlers of the test process the child copied.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, and so false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tallimor::testing
