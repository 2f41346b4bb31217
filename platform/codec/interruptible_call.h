#pragma once
#include <functional>

// Runs call, a blocking system call of this thread that returns a negative
// errno and ends with -EINTR when a signal arrives (a driver's interruptible
// wait). From waitMs on, a timer signals this thread every few milliseconds
// until the call has returned, so a signal that lands just before the call
// blocks cannot leave it waiting; a call interrupted before the deadline is
// made again. Returns the call's result, or -ETIMEDOUT when it was
// interrupted after the deadline. waitMs < 0: no limit.
int callWithin(int waitMs, const std::function<int()>& call);
