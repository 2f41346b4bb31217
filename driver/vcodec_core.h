#ifndef VCODEC_CORE_H
#define VCODEC_CORE_H
/*
 * The codec driver's logic: requests, interrupt handler, frame rings, read and
 * write. It reaches the chip and the operating system only through the
 * vc_port_ops below; the Linux module and the simulated device implement them.
 */
#include "vcodec_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Services of the hardware and the kernel. `hw` is the implementation's own. */
struct vc_port_ops {
    uint16_t (*reg_read)(void *hw, unsigned offset);
    void (*reg_write)(void *hw, unsigned offset, uint16_t value);

    /* The chip's interrupt: request (0 or -errno) and release the line, set it
     * up (input, falling edge, latched status cleared), mask it inside the
     * handler and unmask it again. */
    int (*irq_request)(void *hw);
    void (*irq_release)(void *hw);
    void (*irq_line_setup)(void *hw);
    void (*irq_disable)(void *hw);
    void (*irq_enable)(void *hw);

    void (*delay_us)(void *hw, unsigned us); /* busy wait; any context */
    void (*sleep_ms)(void *hw, unsigned ms); /* caller context only */

    /* Both return the number of bytes NOT copied, as the kernel's do. */
    unsigned long (*copy_to_user)(void *hw, void *to, const void *from, unsigned long n);
    unsigned long (*copy_from_user)(void *hw, void *to, const void *from, unsigned long n);

    void *(*alloc)(void *hw, unsigned long size);
    void (*free)(void *hw, void *p);

    /* Counting semaphores; down returns 0 or -EINTR. set replaces the count
     * without disturbing waiters. */
    void *(*sem_create)(void *hw, int count);
    void (*sem_destroy)(void *hw, void *sem);
    int (*sem_down)(void *hw, void *sem);
    void (*sem_up)(void *hw, void *sem);
    void (*sem_set)(void *hw, void *sem, int count);

    /* The lock shared with the interrupt handler (spin lock, interrupts off). */
    unsigned long (*lock)(void *hw);
    void (*unlock)(void *hw, unsigned long flags);
    /* Sleeping locks of the caller side: one for readers, one for writers. */
    void (*mutex_lock)(void *hw, int which);
    void (*mutex_unlock)(void *hw, int which);

    void (*print)(void *hw, const char *fmt, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
};

#define VC_MUTEX_READER 0
#define VC_MUTEX_WRITER 1

#define VC_RING_BUFFERS 4
#define VC_QUEUE_TAGS 8
#define VC_VIDEO_BUFFER_BYTES 0x1E008u /* 122,888 */
#define VC_AUDIO_BUFFER_BYTES 0x808u   /* 2,056 */
#define VC_MAX_STORED_FRAME 0x1DFFFu   /* record, data and JPEG comment */
#define VC_JPEG_COMMENT_BYTES 128u
#define VC_DECODE_AUDIO_LIMIT 0x800u   /* writes below this go to the audio part */

#define VC_TAG_VIDEO 1
#define VC_TAG_AUDIO 2

struct vc_frame_ring {
    uint32_t count;
    uint32_t read;
    uint32_t write;
    uint32_t size[VC_RING_BUFFERS]; /* encode: 16-bit words incl. record; decode: bytes */
    uint8_t *buffer[VC_RING_BUFFERS];
    void *free_slots;
    uint32_t capacity; /* bytes of each buffer */
};

struct vc_channel_buffers {
    struct vc_frame_ring video;
    struct vc_frame_ring audio;
    uint32_t queue_read;
    uint32_t queue_write;
    void *record_sem;
    void *frame_sem;
    uint32_t overflow;
    uint16_t queue[VC_QUEUE_TAGS]; /* buffer index | kind << 8, in arrival order */
};

struct vc_device {
    const struct vc_port_ops *ops;
    void *hw;
    struct vc_channel_buffers encode;
    struct vc_channel_buffers decode;
    uint16_t skip;
    uint16_t input_576;
    int buffers_ready;
    int irq_requested;
};

/* Module load: rings sized, semaphores made, interrupt line set up. 0 or -ENOMEM. */
int vc_device_init(struct vc_device *dev, const struct vc_port_ops *ops, void *hw);
/* Module unload: interrupt released, buffers and semaphores freed. */
void vc_device_cleanup(struct vc_device *dev);

long vc_ioctl(struct vc_device *dev, unsigned code, unsigned long arg);
/* 0 with *copied set, or -errno. A frame larger than count is consumed and
 * refused with -EINVAL. */
long vc_read(struct vc_device *dev, void *buffer, unsigned long count, unsigned long *copied);
long vc_write(struct vc_device *dev, const void *data, unsigned long count);
void vc_interrupt(struct vc_device *dev);

#ifdef __cplusplus
}
#endif
#endif
