#pragma once
#include <cstdint>
#include <functional>

// The codec chip as the driver sees it: a window of 16-bit registers and an
// interrupt line. The simulated chip implements it; so do the scripted chips
// of the tests.
class RegisterBus {
public:
    virtual ~RegisterBus() = default;
    virtual uint16_t readRegister(unsigned offset) = 0;
    virtual void writeRegister(unsigned offset, uint16_t value) = 0;
    // The chip calls edge() for every falling edge of its interrupt line. It
    // may do so from any thread, with its own locks held.
    virtual void connectInterrupt(std::function<void()> edge) = 0;
};
