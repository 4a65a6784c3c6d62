// Child processes a test forks, none of which outlives it.
#include "tests/support/children.h"

#include <algorithm>
#include <cerrno>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor::testing {

// Kills and reaps every child still listed; waitpid is tried again when a signal breaks into it,
// so no killed child is left unreaped when the test ends.
Children::~Children()
{
    for (const pid_t child : running_) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

pid_t Children::Fork()
{
    const pid_t child = ::fork();
    // Only a real child number is kept: in the child (0) and on failure (-1) the list is left as
    // it was.
    if (child > 0)
        running_.push_back(child);
    return child;
}

pid_t Children::Wait(pid_t child, int *status, int options)
{
    pid_t r;
    do
        r = ::waitpid(child, status, options);
    while (r < 0 && errno == EINTR);
    // A child reaped here, or one the system no longer knows (ECHILD), leaves the list, so the
    // destructor never kills that number; with WNOHANG and no change (0) it stays.
    if (r == child || (r < 0 && errno == ECHILD))
        running_.erase(std::remove(running_.begin(), running_.end(), child), running_.end());
    return r;
}

}  // namespace tallimor::testing
