// How a long change tells how far it has come, and the clock it is timed by.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tallimor {

// Told now and then how far a long change has come: the bytes done so far and in all.
using ChangeProgress = std::function<void(std::int64_t done, std::int64_t total)>;
// The clock progress is timed by; a test may give its own.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace tallimor
