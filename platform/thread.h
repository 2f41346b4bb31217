#pragma once
#include <atomic>
#include <pthread.h>

// Base of every worker thread. Start() runs Execute() on a new POSIX thread.
// Stopping follows one order everywhere: set the stop flag, wake the thread
// from whatever it waits on, join it. Stop() does exactly that; a subclass that
// waits on something overrides Wake(). The destructor neither stops nor joins.
class Thread {
public:
    Thread() = default;
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Keeps arg and starts the thread. pthread_create's result (0 on success).
    int Start(void* arg);

    static void* EntryPoint(void* self);

    // Flag, wake, join. Does nothing for a thread that was never started or is
    // already joined; must not be called from the thread itself.
    void Stop();
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

protected:
    // The thread body; its loop tests StopRequested() on every pass.
    virtual int Execute(void* arg) = 0;
    // Releases Execute from a wait of the subclass's own (semaphore, condition).
    virtual void Wake() {}

    // Joins the thread if it was started and not yet joined; pthread_join's result.
    int Join();

    int Run(void* arg);

    std::atomic<int> pid_{0};
    pthread_t handle_{};
    void* arg_ = nullptr;

private:
    std::atomic<bool> stopRequested_{false};
    bool joinable_ = false;
};
