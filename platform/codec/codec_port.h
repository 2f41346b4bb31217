#pragma once
#include <cstddef>
#include <memory>
#include <string>

// How the codec library reaches the codec device: the three calls of the
// device node, with the driver's results (0 or a negative error; read gives 0
// and the frame). Backends: a real device node, vcodecd's socket, or the
// driver and simulated chip in this process (unit tests).
class CodecPort {
public:
    virtual ~CodecPort() = default;
    virtual int ioctl(unsigned long request, unsigned long arg) = 0;
    virtual int read(void* buffer, size_t count) = 0;
    virtual int write(const void* data, size_t count) = 0;
    // A driver request that may wait (the frame record), given up after
    // waitMs: the driver's result, or -ETIMEDOUT when the wait ended without
    // the driver having taken anything.
    virtual int ioctlWithin(unsigned long request, unsigned long arg, int waitMs) = 0;
    // The library's own waits between calls.
    virtual void pause(unsigned microseconds);
    // A descriptor standing for the open device (> 0).
    virtual int descriptor() const = 0;
};

// Opens the device at a host path: a character device node, or a Unix
// socket served by vcodecd. NULL when neither can be opened.
std::unique_ptr<CodecPort> openDevicePort(const std::string& hostPath);
std::unique_ptr<CodecPort> openSocketPort(const std::string& hostPath);

// Makes port the library's open device (replacing any other); the in-process
// backend's way in. Returns its descriptor.
int vcodex_attach(std::unique_ptr<CodecPort> port);
// True while the library has an open device.
bool vcodex_attached();
