// The library's device: the open port, the driver's own requests, frames and
// decoder data.
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

#include "codec_port.h"
#include "device_root.h"
#include "vcodec.h"
#include "vcodec_internal.h"

namespace {

// Keeps the process's single codec port and routes register access, driver operations, frame reads
// and decoder writes through it. A port must be attached, directly or by vcodex_open, before
// requests can succeed; until then codecIoctl and the stream calls return -EBADF. The mutex guards
// replacement of the port, while requests run on a shared copy outside the lock.
std::mutex portMutex;
std::shared_ptr<CodecPort> openPort;
// Shared by encoder_start and both stop functions to suppress repeated requests; attaching or
// closing a port clears it.
short encoderStarted = 0;

} // namespace

// Returning a shared copy keeps the port alive for a call in progress even if vcodex_close
// detaches it meanwhile.
std::shared_ptr<CodecPort> codecPort()
{
    std::lock_guard<std::mutex> lock(portMutex);
    return openPort;
}

void codecPause(unsigned microseconds)
{
    if (auto port = codecPort())
        port->pause(microseconds);
}

int codecIoctl(unsigned long request, unsigned long arg)
{
    auto port = codecPort();
    return port ? port->ioctl(request, arg) : -EBADF;
}

// Takes ownership of the port; null detaches the current one and returns -1.
int vcodex_attach(std::unique_ptr<CodecPort> port)
{
    std::lock_guard<std::mutex> lock(portMutex);
    openPort = std::move(port);
    encoderStarted = 0;
    return openPort ? openPort->descriptor() : -1;
}

bool vcodex_attached() { return codecPort() != nullptr; }

int vcodex_open(const char* path)
{
    if (!path)
        return -1;
    std::string host = devicePath(path);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return -1;
    std::unique_ptr<CodecPort> port;
    // The file type picks the transport: a character device or a socket. Anything else leaves port
    // null, and a failed open keeps the previously attached port.
    if (S_ISCHR(st.st_mode))
        port = openDevicePort(host);
    else if (S_ISSOCK(st.st_mode))
        port = openSocketPort(host);
    if (!port)
        return -1;
    return vcodex_attach(std::move(port));
}

void vcodex_close(void) { vcodex_attach(nullptr); }

// ---- transport ----

int VCODEC_Write_Reg(int value, int request)
{
    unsigned code = unsigned(request);
    // Requests without direction bits take the value itself as argument: 0xF202 does, while
    // 0x4002F204 has direction 1 and needs the address of a word.
    if (VC_IOC_DIR(code) == 0)
        return codecIoctl(code, uint16_t(value));
    uint16_t word = uint16_t(value);
    return codecIoctl(code, reinterpret_cast<unsigned long>(&word));
}

// Passes an address whatever the direction bits say, because VC_REQ_TX_READ has none yet writes a
// word back.
int VCODEC_Read_Reg(int request)
{
    uint16_t word = 0;
    int rc = codecIoctl(unsigned(request), reinterpret_cast<unsigned long>(&word));
    return rc < 0 ? rc : word;
}

int write_command_register(int value) { return VCODEC_Write_Reg(value, int(VC_REQ_BOOT_COMMAND)); }
int write_demux_fifo(int value) { return VCODEC_Write_Reg(value, int(VC_REQ_FIFO_WORD_PTR)); }
int write_rx_fifo(int value) { return VCODEC_Write_Reg(value, int(VC_REQ_RX_WORD)); }
int read_status(void) { return VCODEC_Read_Reg(int(VC_REQ_STATUS)); }
// Only asks the chip for its input video register; the result is the request's status, not a
// register value.
int read_tx_reg(void) { return codecIoctl(VC_REQ_QUERY_INPUT, 0); }

int vcodec_ioctl_init(void)
{
    int result = -1;
    // Any nonzero status counts as failure, so result is used only after a request that returned
    // 0.
    if (codecIoctl(VC_REQ_BOOT_HANDSHAKE, reinterpret_cast<unsigned long>(&result)) != 0)
        return -1;
    return result;
}

// ---- driver-level operations ----

namespace {

// Requests 16 and 18 to 22: a zero-filled record with the arguments at bytes 10 and 12.
int driverRecord(unsigned request, int first, int second)
{
    tag_ChipCmdBatch record{};
    vc_store_be16(record.params[0], uint16_t(first));
    vc_store_be16(record.params[1], uint16_t(second));
    return codecIoctl(request, reinterpret_cast<unsigned long>(&record));
}

int encoderRequest(unsigned request)
{
    // The mask 3 has bits 0 and 1 set, selecting channels 0 and 1.
    uint16_t channels = 3;
    return codecIoctl(request, reinterpret_cast<unsigned long>(&channels));
}

} // namespace

int encoder_start(void)
{
    // Returns 3 without contacting the driver when the encoder is already marked as started.
    if (encoderStarted)
        return 3;
    int rc = encoderRequest(VC_REQ_ENCODER_START);
    encoderStarted = 1;
    return rc;
}

int encoder_stop(void)
{
    if (!encoderStarted)
        return 3;
    int rc = encoderRequest(VC_REQ_ENCODER_STOP);
    encoderStarted = 0;
    return rc;
}

// Shares the flag with encoder_stop, so after either one succeeds or fails, the other returns 3
// until the next start.
int encoder_stop_noinitsem(void)
{
    if (!encoderStarted)
        return 3;
    int rc = encoderRequest(VC_REQ_ENCODER_STOP_NOINITSEM);
    encoderStarted = 0;
    return rc;
}

int set_cbr(int channel, int rate) { return driverRecord(VC_REQ_CBR, channel, rate); }
int set_quality(int channel, int quality) { return driverRecord(VC_REQ_QUALITY, channel, quality); }
int set_res(int mode, int rate) { return driverRecord(VC_REQ_SIZE_PRESET, mode, rate); }
int set_enc_mode(int mode) { return driverRecord(VC_REQ_RATE_MODE, mode, 0); }
int set_enc_opt(int mode) { return driverRecord(VC_REQ_ENC_OPTION, mode, 0); }
int vcodec_set_video_res(int resolution, int standard) { return driverRecord(VC_REQ_VIDEO_RES, resolution, standard); }

int get_modulation(void) { return VCODEC_Read_Reg(int(VC_REQ_INPUT_STANDARD)); }

int vcodec_int_enable(void)
{
    int rc = codecIoctl(VC_REQ_INT_ENABLE, 0);
    codecPause(1000);
    return rc;
}

int vcodec_int_disable(void)
{
    int rc = codecIoctl(VC_REQ_INT_DISABLE, 0);
    codecPause(1000);
    return rc;
}

// ---- frames ----

int get_frameData(struct tag_ChipFrameInfo* out)
{
    return codecIoctl(VC_REQ_FRAME_INFO, reinterpret_cast<unsigned long>(out));
}

int get_frameData_timed(struct tag_ChipFrameInfo* out, int waitMs)
{
    auto port = codecPort();
    if (!port)
        return -EBADF;
    // A negative wait is treated as 0.
    return port->ioctlWithin(VC_REQ_FRAME_INFO, reinterpret_cast<unsigned long>(out), waitMs < 0 ? 0 : waitMs);
}

int encoding_stream_read(void* buffer, int size)
{
    auto port = codecPort();
    if (!port)
        return -EBADF;
    // Checked before the conversion to size_t, which would turn -1 into a huge length.
    if (size < 0)
        return -EINVAL;
    return port->read(buffer, size_t(size));
}

int skipframe(void) { return codecIoctl(VC_REQ_SKIP_FRAME, 0); }

int decoding_stream_write(const void* data, int length)
{
    auto port = codecPort();
    if (!port)
        return -EBADF;
    // As in encoding_stream_read, a negative length must be refused before it becomes unsigned.
    if (length < 0)
        return -EINVAL;
    return port->write(data, size_t(length));
}
