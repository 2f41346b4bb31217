/*
 * Runs a subclass's Execute on its own thread, with joinable_ recording whether a join is still
 * owed.
 */
#include "thread.h"

#include <unistd.h>

int Thread::Start(void* arg)
{
    arg_ = arg;
    int rc = pthread_create(&handle_, nullptr, &Thread::EntryPoint, this);
    joinable_ = rc == 0;
    return rc;
}

void* Thread::EntryPoint(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    thread->Run(thread->arg_);
    return nullptr;
}

int Thread::Run(void* arg)
{
    pid_ = getpid();
    return Execute(arg);
}

void Thread::Stop()
{
    stopRequested_.store(true, std::memory_order_release);
    if (!joinable_)
        return;
    Wake();
    Join();
}

int Thread::Join()
{
    if (!joinable_)
        return 0;
    // Cleared before joining, so a later Stop or Join returns without touching the handle.
    joinable_ = false;
    return pthread_join(handle_, nullptr);
}
