// Child processes a test forks: however the test leaves, a failed assertion included, none of
// them outlives it.
#pragma once

#include <sys/types.h>

#include <vector>

namespace tallimor::testing {

class Children {
public:
    Children() = default;
    // Kills every child not yet reaped, and reaps it.
    ~Children();
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;

    // As fork(): the child's number in the parent, which keeps it until it is reaped; 0 in the
    // child, which must leave through _exit.
    pid_t Fork();
    // As waitpid() for one child; a child reaped is let go.
    pid_t Wait(pid_t child, int *status, int options = 0);

private:
    std::vector<pid_t> running_;
};

}  // namespace tallimor::testing
