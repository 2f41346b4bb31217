#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "register_bus.h"
#include "vcodec_core.h"

// The codec driver in a user process, over a RegisterBus: the core of
// vcodec_core.c with threads standing in for the kernel. The chip's interrupt
// edges run the handler on a thread of its own while the line is requested
// and unmasked, as the kernel would.
class UserSpaceDriver {
public:
    struct Options {
        // Waits of the driver (delays, sleeps) return at once: for tests
        // that drive a scripted chip.
        bool virtualTime = false;
    };

    explicit UserSpaceDriver(RegisterBus& bus);
    UserSpaceDriver(RegisterBus& bus, Options options);
    ~UserSpaceDriver();
    UserSpaceDriver(const UserSpaceDriver&) = delete;
    UserSpaceDriver& operator=(const UserSpaceDriver&) = delete;

    // The device's calls; arg and buffers are the caller's memory.
    long ioctl(unsigned code, unsigned long arg);
    long read(void* buffer, size_t count, size_t* copied);
    long write(const void* data, size_t count);

    // While it lives, blocking calls of this thread end with -EINTR as soon as
    // check() returns true (vcodecd: the client hung up).
    class CancelScope {
    public:
        explicit CancelScope(std::function<bool()> check);
        ~CancelScope();
        CancelScope(const CancelScope&) = delete;
        CancelScope& operator=(const CancelScope&) = delete;

    private:
        std::function<bool()> check_;
        const std::function<bool()>* previous_;
    };

    // Ends every blocking call with -EINTR; later ones fail at once.
    void shutdown();

private:
    struct Semaphore;
    static const vc_port_ops kOps;

    void onEdge();
    void dispatchInterrupts();
    bool cancelled() const;

    // Port operations (static trampolines in the .cpp call these).
    friend struct UserSpacePort;

    RegisterBus& bus_;
    Options options_;
    vc_device device_{};

    std::mutex coreLock_;         // the kernel's spin lock
    std::mutex callerMutexes_[2]; // reader, writer
    std::mutex irqMutex_;
    std::condition_variable irqChanged_;
    bool irqRequested_ = false;
    bool irqPending_ = false;
    int irqMaskDepth_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread dispatcher_;
};
