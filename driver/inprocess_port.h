#pragma once
#include <memory>

#include "codec_port.h"
#include "register_bus.h"
#include "userspace_driver.h"

// The codec driver and a chip (simulated or scripted) inside this process,
// for unit tests: the library's calls run the driver core directly.
class InProcessPort : public CodecPort {
public:
    // virtualTime: the driver's and the library's waits return at once.
    InProcessPort(std::shared_ptr<RegisterBus> chip, bool virtualTime);
    ~InProcessPort() override;

    int ioctl(unsigned long request, unsigned long arg) override;
    int read(void* buffer, size_t count) override;
    int write(const void* data, size_t count) override;
    // The driver's wait ends at the deadline (checked every 50 ms).
    int ioctlWithin(unsigned long request, unsigned long arg, int waitMs) override;
    void pause(unsigned microseconds) override;
    int descriptor() const override { return 1; }

    UserSpaceDriver& driver() { return driver_; }

private:
    std::shared_ptr<RegisterBus> chip_;
    bool virtualTime_;
    UserSpaceDriver driver_;
};
