/*
 * Bounds a blocking call with a timer whose signal goes to the calling thread alone and makes the
 * system call return. The handler must be in place before the timer is armed, because the default
 * action of a real-time signal ends the process.
 */
#include "interruptible_call.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

constexpr long kRepeatNs = 10 * 1000 * 1000;

// A real-time signal of its own; its handler does nothing, so it only ends
// the interrupted call.
int wakeSignal() { return SIGRTMIN + 4; }

void onWake(int) {}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the blocked call must return
        sigaction(wakeSignal(), &action, nullptr);
    });
}

timespec fromMs(long ms) { return timespec{ms / 1000, (ms % 1000) * 1000 * 1000}; }

} // namespace

int callWithin(int waitMs, const std::function<int()>& call)
{
    if (waitMs < 0)
        return call();
    installHandler();

    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = wakeSignal();
    event._sigev_un._tid = gettid();
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return -errno;

    sigset_t wake, previous;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    // With the signal blocked in this thread, the timer could not interrupt the call.
    pthread_sigmask(SIG_UNBLOCK, &wake, &previous);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    itimerspec spec{};
    // A zero it_value would disarm the timer, so a wait of 0 ms becomes 1 ns; 2500 ms becomes 2 s
    // and 500000000 ns.
    spec.it_value = waitMs > 0 ? fromMs(waitMs) : timespec{0, 1};
    spec.it_interval = timespec{0, kRepeatNs};
    // Starting from -EINTR enters the loop, so the call runs at least once when the timer was
    // armed and not at all when arming failed.
    int rc = timer_settime(timer, 0, &spec, nullptr) == 0 ? -EINTR : -errno;
    while (rc == -EINTR) {
        rc = call();
        if (rc == -EINTR && std::chrono::steady_clock::now() >= deadline)
            rc = -ETIMEDOUT;
    }
    // Deleted before the old mask returns, so no later tick can be left pending on a thread that
    // blocks the signal.
    timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}
