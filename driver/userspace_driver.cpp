/*
 * Runs the vc_ driver core inside an ordinary process by supplying its port operations with
 * standard C++ threads, locks and memory. Calls such as ioctl and read go into the core, which
 * comes back through kOps with this object as the hw pointer. Interrupt edges from the bus are
 * only recorded by onEdge; a dispatcher thread delivers them to the core when the line is
 * requested and unmasked. Blocking waits wake at short intervals to check for shutdown or a cancel
 * check set by the calling thread.
 */
#include "userspace_driver.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Belongs to the calling thread, so one caller's cancel check can't interrupt another's wait.
thread_local const std::function<bool()>* tlsCancelCheck = nullptr;

// How often a blocked call looks at its cancel check.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

} // namespace

// A counting semaphore; count is guarded by mutex, and semSet can overwrite it outright.
struct UserSpaceDriver::Semaphore {
    std::mutex mutex;
    std::condition_variable changed;
    int count;
};

// Scopes nest: each remembers the check it replaces and restores it when destroyed. The thread
// keeps a pointer to check_, so scopes must end on the thread that made them, in reverse order.
UserSpaceDriver::CancelScope::CancelScope(std::function<bool()> check)
    : check_(std::move(check)),
      previous_(tlsCancelCheck)
{
    tlsCancelCheck = &check_;
}

UserSpaceDriver::CancelScope::~CancelScope() { tlsCancelCheck = previous_; }

bool UserSpaceDriver::cancelled() const { return stopping_.load() || (tlsCancelCheck && (*tlsCancelCheck)()); }

// Static functions matching the core's callback table. Where hw is used, it is the UserSpaceDriver
// passed to vc_device_init.
struct UserSpacePort {
    static UserSpaceDriver& self(void* hw) { return *static_cast<UserSpaceDriver*>(hw); }

    static uint16_t regRead(void* hw, unsigned offset) { return self(hw).bus_.readRegister(offset); }
    static void regWrite(void* hw, unsigned offset, uint16_t v) { self(hw).bus_.writeRegister(offset, v); }

    // Requesting the line also clears leftover masking, so delivery starts enabled whatever the
    // earlier depth was.
    static int irqRequest(void* hw)
    {
        auto& d = self(hw);
        std::lock_guard<std::mutex> lock(d.irqMutex_);
        d.irqRequested_ = true;
        d.irqMaskDepth_ = 0;
        d.irqChanged_.notify_all();
        return 0;
    }
    static void irqRelease(void* hw)
    {
        auto& d = self(hw);
        std::lock_guard<std::mutex> lock(d.irqMutex_);
        d.irqRequested_ = false;
    }
    // Forgets an edge recorded so far, so it won't be delivered later.
    static void irqLineSetup(void* hw)
    {
        auto& d = self(hw);
        std::lock_guard<std::mutex> lock(d.irqMutex_);
        d.irqPending_ = false;
    }
    // Masking nests: two disables need two enables. Edges that arrive meanwhile stay in
    // irqPending_ and are delivered after the last enable.
    static void irqDisable(void* hw)
    {
        auto& d = self(hw);
        std::lock_guard<std::mutex> lock(d.irqMutex_);
        ++d.irqMaskDepth_;
    }
    static void irqEnable(void* hw)
    {
        auto& d = self(hw);
        std::lock_guard<std::mutex> lock(d.irqMutex_);
        if (d.irqMaskDepth_ > 0)
            --d.irqMaskDepth_;
        d.irqChanged_.notify_all();
    }

    static void delayUs(void* hw, unsigned us)
    {
        // With virtual time the delay returns at once.
        if (!self(hw).options_.virtualTime)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    static void sleepMs(void* hw, unsigned ms)
    {
        if (!self(hw).options_.virtualTime)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    static unsigned long copyOut(void*, void* to, const void* from, unsigned long n)
    {
        // The result is the number of bytes not copied, so 0 means success and a null pointer
        // reports all n as left over.
        if (n && (!to || !from))
            return n;
        if (n)
            std::memcpy(to, from, n);
        return 0;
    }

    static void* alloc(void*, unsigned long size) { return std::malloc(size); }
    static void release(void*, void* p) { std::free(p); }

    static void* semCreate(void*, int count) { return new UserSpaceDriver::Semaphore{{}, {}, count}; }
    static void semDestroy(void*, void* sem) { delete static_cast<UserSpaceDriver::Semaphore*>(sem); }
    static int semDown(void* hw, void* s)
    {
        auto& d = self(hw);
        auto* sem = static_cast<UserSpaceDriver::Semaphore*>(s);
        std::unique_lock<std::mutex> lock(sem->mutex);
        // Cancellation is checked only while no count is available, so a semaphore that is already
        // up is taken even during shutdown. The timed wait bounds how long a cancel request can go
        // unnoticed.
        while (sem->count <= 0) {
            if (d.cancelled())
                return -EINTR;
            sem->changed.wait_for(lock, kCancelPoll);
        }
        --sem->count;
        return 0;
    }
    static void semUp(void*, void* s)
    {
        auto* sem = static_cast<UserSpaceDriver::Semaphore*>(s);
        std::lock_guard<std::mutex> lock(sem->mutex);
        ++sem->count;
        sem->changed.notify_one();
    }
    static void semSet(void*, void* s, int count)
    {
        auto* sem = static_cast<UserSpaceDriver::Semaphore*>(s);
        std::lock_guard<std::mutex> lock(sem->mutex);
        sem->count = count;
        // The new count may let several waiters through, so all are woken; semUp adds one and
        // wakes one.
        sem->changed.notify_all();
    }

    // The returned 0 stands in for saved state that unlock receives and ignores.
    static unsigned long lock(void* hw)
    {
        self(hw).coreLock_.lock();
        return 0;
    }
    static void unlock(void* hw, unsigned long) { self(hw).coreLock_.unlock(); }
    static void mutexLock(void* hw, int which) { self(hw).callerMutexes_[which].lock(); }
    static void mutexUnlock(void* hw, int which) { self(hw).callerMutexes_[which].unlock(); }

    static void print(void*, const char* fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        std::vprintf(fmt, args);
        va_end(args);
        std::fflush(stdout);
    }
};

// Entries are matched by position, so their order must follow vc_port_ops. copyOut fills two
// neighbouring slots because both copies are a plain memcpy within one process.
const vc_port_ops UserSpaceDriver::kOps = {
    UserSpacePort::regRead,      UserSpacePort::regWrite,    UserSpacePort::irqRequest, UserSpacePort::irqRelease,
    UserSpacePort::irqLineSetup, UserSpacePort::irqDisable,  UserSpacePort::irqEnable,  UserSpacePort::delayUs,
    UserSpacePort::sleepMs,      UserSpacePort::copyOut,     UserSpacePort::copyOut,    UserSpacePort::alloc,
    UserSpacePort::release,      UserSpacePort::semCreate,   UserSpacePort::semDestroy, UserSpacePort::semDown,
    UserSpacePort::semUp,        UserSpacePort::semSet,      UserSpacePort::lock,       UserSpacePort::unlock,
    UserSpacePort::mutexLock,    UserSpacePort::mutexUnlock, UserSpacePort::print,
};

UserSpaceDriver::UserSpaceDriver(RegisterBus& bus) : UserSpaceDriver(bus, Options{}) {}

UserSpaceDriver::UserSpaceDriver(RegisterBus& bus, Options options) : bus_(bus), options_(options)
{
    if (vc_device_init(&device_, &kOps, this) != 0) {
        std::fprintf(stderr, "vcodec: out of memory\n");
        std::abort();
    }
    bus_.connectInterrupt([this] { onEdge(); });
    // Started last, since the thread may call vc_interrupt on device_ as soon as it runs.
    dispatcher_ = std::thread([this] { dispatchInterrupts(); });
}

UserSpaceDriver::~UserSpaceDriver()
{
    // The order matters: stop waits, detach the bus callback that captures this, join the
    // dispatcher, and only then clean up the device that the dispatcher uses.
    shutdown();
    bus_.connectInterrupt(nullptr);
    {
        std::lock_guard<std::mutex> lock(irqMutex_);
        irqChanged_.notify_all();
    }
    dispatcher_.join();
    vc_device_cleanup(&device_);
}

// Only sets the flag. Blocked semaphore waits and the dispatcher see it at their next wake-up, at
// most about 50 ms later.
void UserSpaceDriver::shutdown() { stopping_ = true; }

void UserSpaceDriver::onEdge()
{
    std::lock_guard<std::mutex> lock(irqMutex_);
    // Pending is a flag, not a counter: several edges before delivery lead to one vc_interrupt
    // call.
    irqPending_ = true;
    irqChanged_.notify_all();
}

void UserSpaceDriver::dispatchInterrupts()
{
    std::unique_lock<std::mutex> lock(irqMutex_);
    for (;;) {
        irqChanged_.wait_for(lock, kCancelPoll, [this] {
            return stopping_.load() || (irqPending_ && irqRequested_ && irqMaskDepth_ == 0);
        });
        if (stopping_)
            return;
        if (!(irqPending_ && irqRequested_ && irqMaskDepth_ == 0))
            continue;
        // Cleared before the call so that an edge arriving during the handler causes another
        // round.
        irqPending_ = false;
        // The lock is released because irqDisable, irqEnable and onEdge take the same
        // non-recursive mutex, and a handler calling them would deadlock.
        lock.unlock();
        vc_interrupt(&device_);
        lock.lock();
    }
}

long UserSpaceDriver::ioctl(unsigned code, unsigned long arg) { return vc_ioctl(&device_, code, arg); }

// copied must not be null; it is written whatever the return code, and is 0 if the core leaves n
// alone.
long UserSpaceDriver::read(void* buffer, size_t count, size_t* copied)
{
    unsigned long n = 0;
    long rc = vc_read(&device_, buffer, count, &n);
    *copied = n;
    return rc;
}

long UserSpaceDriver::write(const void* data, size_t count) { return vc_write(&device_, data, count); }
