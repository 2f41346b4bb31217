/*
 * Codec driver logic over the port of vcodec_core.h. Encoded frames are moved
 * from the chip's FIFO into kernel rings by the interrupt handler; callers
 * take them with request 14, read and request 29, and queue decoder data with
 * write. Every length that comes from the chip or a caller is checked against
 * the buffer it lands in.
 */
#include "vcodec_core.h"
#include "vcodec_chip.h"
#include "vcodec_commands.h"

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/string.h>
#else
#include <errno.h>
#include <string.h>
#endif

/* OPS and HW read a variable named dev, so every function that uses them must have its device
   pointer in scope under that name. */
#define OPS (dev->ops)
#define HW (dev->hw)

/* Waits of the decoder reply on RX, in microsecond polls. */
#define VC_RX_WAIT_POLLS 2000
/* boot_handshake sleeps 2 ms twice per poll, so 1000 polls give the chip about four seconds to
   answer. */
#define VC_HANDSHAKE_POLLS 1000
/* The same comment segment as VC_JPEG_COMMENT_BYTES, counted in words: 64 words are 128 bytes. One
   sizes the limit check and the other places the data, so they must change together. */
#define VC_JPEG_COMMENT_WORDS 64
/* A unit is 16 words, or 32 bytes; 0x800 units make 65,536 bytes, where a 16-bit length runs out. */
#define VC_JPEG_LARGE_UNITS 0x800
/* Compared after the top bit is masked off, so header bytes 0x53 and 0xD3 both match. */
#define VC_PES_MARKER_95 0x53

static uint16_t reg_read(struct vc_device *dev, unsigned offset) { return OPS->reg_read(HW, offset); }
static void reg_write(struct vc_device *dev, unsigned offset, uint16_t v) { OPS->reg_write(HW, offset, v); }
static void rx(struct vc_device *dev, uint16_t word) { OPS->reg_write(HW, VC_REG_RX, word); }
static uint16_t status(struct vc_device *dev) { return OPS->reg_read(HW, VC_REG_STATUS); }

/* index counts 16-bit words, not bytes: word 6 lies at bytes 12 and 13. */
static void put_word(uint8_t *buffer, unsigned index, uint16_t v) { vc_store_be16(buffer + 2 * index, v); }
static uint16_t get_word(const uint8_t *buffer, unsigned index) { return vc_load_be16(buffer + 2 * index); }

static int ring_has_room(const struct vc_frame_ring *ring)
{
    /* One slot always stays unused, so that read == write can only mean an empty ring. With four
       buffers, read 0 and write 3 give (3 + 1) % 4 == 0: three frames are queued and the ring is
       full. */
    return (ring->write + 1) % ring->count != ring->read;
}

/* ---- ring set-up ---- */

static void ring_init(struct vc_frame_ring *ring, uint32_t capacity)
{
    /* This also clears the buffer pointers and the semaphore handle, so it belongs to set-up only;
       ring_reset empties a ring that is in use. The NULLs left here let a partly finished set-up
       be undone. */
    memset(ring, 0, sizeof *ring);
    ring->count = VC_RING_BUFFERS;
    ring->capacity = capacity;
}

static int records_init(struct vc_device *dev, struct vc_channel_buffers *rec)
{
    memset(rec, 0, sizeof *rec);
    ring_init(&rec->video, VC_VIDEO_BUFFER_BYTES);
    ring_init(&rec->audio, VC_AUDIO_BUFFER_BYTES);
    /* The count starts at three, the number of frames a ring of four can hold by the rule of
       ring_has_room. */
    rec->video.free_slots = OPS->sem_create(HW, VC_RING_BUFFERS - 1);
    rec->audio.free_slots = OPS->sem_create(HW, VC_RING_BUFFERS - 1);
    rec->record_sem = OPS->sem_create(HW, 0);
    rec->frame_sem = OPS->sem_create(HW, 0);
    /* On failure the semaphores that were made stay in the record; vc_device_init passes it to
       records_destroy, which releases them. */
    if (!rec->video.free_slots || !rec->audio.free_slots || !rec->record_sem || !rec->frame_sem)
        return -ENOMEM;
    return 0;
}

static void records_destroy(struct vc_device *dev, struct vc_channel_buffers *rec)
{
    void *sems[4];
    int i;
    /* NULL handles are skipped below, so a record that is only zeroed, or only partly set up, may
       be passed in. */
    sems[0] = rec->video.free_slots;
    sems[1] = rec->audio.free_slots;
    sems[2] = rec->record_sem;
    sems[3] = rec->frame_sem;
    for (i = 0; i < 4; i++)
        if (sems[i])
            OPS->sem_destroy(HW, sems[i]);
}

static void ring_free(struct vc_device *dev, struct vc_frame_ring *ring)
{
    unsigned i;
    for (i = 0; i < ring->count; i++) {
        if (ring->buffer[i])
            OPS->free(HW, ring->buffer[i]);
        /* Clearing the pointer makes a second call harmless and lets ring_alloc start afresh. */
        ring->buffer[i] = NULL;
    }
}

static void buffers_free(struct vc_device *dev)
{
    ring_free(dev, &dev->decode.video);
    ring_free(dev, &dev->decode.audio);
    ring_free(dev, &dev->encode.video);
    ring_free(dev, &dev->encode.audio);
    /* With the flag down vc_write refuses data. The interrupt handler does not look at the flag,
       so the line must be released before buffers are freed. */
    dev->buffers_ready = 0;
}

static int ring_alloc(struct vc_device *dev, struct vc_frame_ring *ring)
{
    unsigned i;
    for (i = 0; i < ring->count; i++) {
        /* A failure leaves the earlier buffers in place; buffers_alloc then frees all four rings
           together. */
        ring->buffer[i] = (uint8_t *)OPS->alloc(HW, ring->capacity);
        if (!ring->buffer[i])
            return -ENOMEM;
    }
    return 0;
}

static int buffers_alloc(struct vc_device *dev)
{
    /* Buffers outlive a disabled interrupt: once allocated they are kept until vc_device_cleanup,
       and a later enable reuses them. */
    if (dev->buffers_ready)
        return 0;
    /* Evaluation stops at the first failure. Rings not reached still hold NULL pointers, which
       buffers_free passes over. In full, the four rings take 2 * 4 * (122,888 + 2,056) = 999,552
       bytes. */
    if (ring_alloc(dev, &dev->encode.video) || ring_alloc(dev, &dev->encode.audio) ||
        ring_alloc(dev, &dev->decode.video) || ring_alloc(dev, &dev->decode.audio)) {
        buffers_free(dev);
        return -ENOMEM;
    }
    dev->buffers_ready = 1;
    return 0;
}

static void ring_reset(struct vc_device *dev, struct vc_frame_ring *ring, int with_sems)
{
    unsigned i;
    ring->read = 0;
    ring->write = 0;
    for (i = 0; i < ring->count; i++) {
        ring->size[i] = 0;
        if (ring->buffer[i])
            memset(ring->buffer[i], 0, ring->capacity);
    }
    /* Emptying the ring frees every usable slot, so the count goes back to three along with the
       indexes. */
    if (with_sems)
        OPS->sem_set(HW, ring->free_slots, (int)ring->count - 1);
}

/* Empties a record; readers and the handler are kept out meanwhile. */
static void records_reset(struct vc_device *dev, struct vc_channel_buffers *rec, int with_sems)
{
    unsigned long flags;
    /* The mutex comes before the spin lock because taking it may sleep. It is needed as well as
       the lock: vc_read copies the head buffer to its caller with only the mutex held. */
    OPS->mutex_lock(HW, VC_MUTEX_READER);
    flags = OPS->lock(HW);
    ring_reset(dev, &rec->video, with_sems);
    ring_reset(dev, &rec->audio, with_sems);
    rec->queue_read = 0;
    rec->queue_write = 0;
    rec->overflow = 0;
    /* Without this step the old counts survive an emptied queue. A caller can then get through
       sem_down and find no frame, which frame_info and vc_read report as -EAGAIN. */
    if (with_sems) {
        OPS->sem_set(HW, rec->record_sem, 0);
        OPS->sem_set(HW, rec->frame_sem, 0);
    }
    OPS->unlock(HW, flags);
    OPS->mutex_unlock(HW, VC_MUTEX_READER);
}

int vc_device_init(struct vc_device *dev, const struct vc_port_ops *ops, void *hw)
{
    memset(dev, 0, sizeof *dev);
    dev->ops = ops;
    dev->hw = hw;
    /* If the encode record fails, the decode record is never set up, but the memset above left it
       zeroed, so both can be destroyed. Frame buffers are not allocated here; interrupt_enable
       does that. */
    if (records_init(dev, &dev->encode) || records_init(dev, &dev->decode)) {
        records_destroy(dev, &dev->encode);
        records_destroy(dev, &dev->decode);
        return -ENOMEM;
    }
    OPS->irq_line_setup(HW);
    return 0;
}

void vc_device_cleanup(struct vc_device *dev)
{
    /* The handler uses the rings and semaphores, so its line has to be released before either is
       freed. */
    if (dev->irq_requested)
        OPS->irq_release(HW);
    dev->irq_requested = 0;
    buffers_free(dev);
    records_destroy(dev, &dev->encode);
    records_destroy(dev, &dev->decode);
}

/* ---- encode queue (reader side) ---- */

static struct vc_frame_ring *tag_ring(struct vc_channel_buffers *rec, uint16_t tag)
{
    /* The high byte is the kind, the low byte the buffer index: 0x0102 is video buffer 2, 0x0201
       audio buffer 1. Any kind other than video selects the audio ring. */
    return (tag >> 8) == VC_TAG_VIDEO ? &rec->video : &rec->audio;
}

/* Takes the head frame off the queue; gives the chip leave to send again when
 * an overflow held it back and both rings have room. Caller holds the lock. */
static void encode_advance_locked(struct vc_device *dev)
{
    struct vc_channel_buffers *enc = &dev->encode;
    struct vc_frame_ring *ring;
    /* skip_frame can arrive here with nothing queued, after a reset that kept the semaphore
       counts; the indexes must not move then. */
    if (enc->queue_read == enc->queue_write)
        return;
    ring = tag_ring(enc, enc->queue[enc->queue_read]);
    /* Frames of one kind leave in the order they came, so the ring's read index keeps pace with
       the tags taken off the queue. */
    ring->read = (ring->read + 1) % ring->count;
    enc->queue_read = (enc->queue_read + 1) % VC_QUEUE_TAGS;
    /* Both rings must have room because the kind of the next frame is known only once it has
       arrived. Clearing the flag makes sure the leave is given once per overflow. */
    if (enc->overflow && ring_has_room(&enc->video) && ring_has_room(&enc->audio)) {
        enc->overflow = 0;
        rx(dev, VC_MSG_FRAME);
    }
}

/* The head frame's buffer and stored size in bytes; NULL when nothing is queued. */
static const uint8_t *encode_head_locked(struct vc_device *dev, unsigned long *bytes)
{
    struct vc_channel_buffers *enc = &dev->encode;
    struct vc_frame_ring *ring;
    uint16_t tag;
    unsigned index;
    if (enc->queue_read == enc->queue_write)
        return NULL;
    /* Encode sizes are stored in words, hence the doubling below: a size of 164 gives 328 bytes.
       With an empty queue *bytes is not written, so callers test the pointer first. */
    tag = enc->queue[enc->queue_read];
    ring = tag_ring(enc, tag);
    index = (tag & 0xFF) % ring->count;
    *bytes = 2ul * ring->size[index];
    return ring->buffer[index];
}

static long frame_info(struct vc_device *dev, void *user)
{
    uint8_t record[sizeof(struct tag_ChipFrameInfo)];
    const uint8_t *head;
    unsigned long bytes, flags;
    /* The handler raises record_sem once per stored frame, so this waits for a frame not yet
       announced. The frame stays at the head until vc_read or skip_frame takes it; asking twice
       without taking it waits for another frame and then shows the same head. */
    int rc = OPS->sem_down(HW, dev->encode.record_sem);
    if (rc)
        return rc;
    /* The record goes through the stack because a copy to user memory may sleep, which is not
       allowed under the spin lock. */
    flags = OPS->lock(HW);
    head = encode_head_locked(dev, &bytes);
    if (head)
        memcpy(record, head, sizeof record);
    OPS->unlock(HW, flags);
    if (!head)
        return -EAGAIN;
    if (OPS->copy_to_user(HW, user, record, sizeof record)) {
        OPS->sem_up(HW, dev->encode.record_sem); /* the record stays for the next call */
        return -EFAULT;
    }
    return 0;
}

static long skip_frame(struct vc_device *dev)
{
    unsigned long flags;
    /* Uses up the same semaphore as vc_read, so each stored frame is either read or skipped. As
       with a read, dropping the frame may give the chip leave to send again. */
    int rc = OPS->sem_down(HW, dev->encode.frame_sem);
    if (rc)
        return rc;
    OPS->mutex_lock(HW, VC_MUTEX_READER);
    flags = OPS->lock(HW);
    encode_advance_locked(dev);
    OPS->unlock(HW, flags);
    OPS->mutex_unlock(HW, VC_MUTEX_READER);
    return 0;
}

long vc_read(struct vc_device *dev, void *buffer, unsigned long count, unsigned long *copied)
{
    const uint8_t *head;
    unsigned long bytes = 0, flags;
    /* The wait comes before the mutex; a reader sleeping with the mutex held would block
       records_reset, and with it the encoder stop. */
    long rc = OPS->sem_down(HW, dev->encode.frame_sem);
    *copied = 0;
    if (rc)
        return rc;
    OPS->mutex_lock(HW, VC_MUTEX_READER);
    flags = OPS->lock(HW);
    head = encode_head_locked(dev, &bytes);
    OPS->unlock(HW, flags);
    if (!head) {
        rc = -EAGAIN;
    } else {
        /* The handler does not touch the head buffer until it is advanced. */
        if (bytes > count)
            rc = -EINVAL;
        else if (OPS->copy_to_user(HW, buffer, head, bytes))
            rc = -EFAULT;
        else
            *copied = bytes;
        /* The frame is taken off after a failed copy too. Its count in frame_sem is already spent,
           and leaving it queued would put the semaphore and the queue out of step. */
        flags = OPS->lock(HW);
        encode_advance_locked(dev);
        OPS->unlock(HW, flags);
    }
    OPS->mutex_unlock(HW, VC_MUTEX_READER);
    return rc;
}

/* ---- decode queue (writer side) ---- */

long vc_write(struct vc_device *dev, const void *data, unsigned long count)
{
    struct vc_channel_buffers *dec = &dev->decode;
    /* The length alone decides the kind: 2,047 bytes go to the audio ring, 2,048 to the video
       ring. */
    int audio = count < VC_DECODE_AUDIO_LIMIT;
    struct vc_frame_ring *ring = audio ? &dec->audio : &dec->video;
    unsigned long flags;
    unsigned index;
    int rc;

    /* Until the first interrupt enable the ring has no buffers to copy into. The capacity test can
       only fail for video, over 122,888 bytes, as audio writes stay below the 2,056 of their
       buffers. */
    if (!dev->buffers_ready || count > ring->capacity)
        return -EINVAL;
    /* Waits until handle_decoder_request has emptied a slot. The mutex is taken afterwards, so a
       writer waiting for video room does not hold up an audio writer. */
    rc = OPS->sem_down(HW, ring->free_slots);
    if (rc)
        return rc;
    OPS->mutex_lock(HW, VC_MUTEX_WRITER);
    /* The handler looks at a slot only once its tag is queued, so the copy can run, and sleep,
       without the spin lock. */
    index = ring->write;
    if (OPS->copy_from_user(HW, ring->buffer[index], data, count)) {
        OPS->mutex_unlock(HW, VC_MUTEX_WRITER);
        /* The slot was not filled; without this each failed copy would shrink the ring by one for
           good. */
        OPS->sem_up(HW, ring->free_slots);
        return -EFAULT;
    }
    flags = OPS->lock(HW);
    /* Decode sizes are in bytes, unlike those of the encode rings. */
    ring->size[index] = (uint32_t)count;
    /* The shift binds tighter than the OR, so buffer 2 of a video write becomes 0x0102. */
    dec->queue[dec->queue_write] = (uint16_t)(index | (audio ? VC_TAG_AUDIO : VC_TAG_VIDEO) << 8);
    ring->write = (ring->write + 1) % ring->count;
    /* The queue needs no check of its own: the two rings hold at most 3 + 3 = 6 frames, and eight
       tag slots can hold seven. */
    dec->queue_write = (dec->queue_write + 1) % VC_QUEUE_TAGS;
    OPS->unlock(HW, flags);
    OPS->mutex_unlock(HW, VC_MUTEX_WRITER);
    return 0;
}

/* ---- interrupt handler ---- */

static uint16_t fifo(struct vc_device *dev) { return reg_read(dev, VC_REG_FIFO_OUT); }

/* Reads FIFO words into buffer words [from, to), never past the buffer. */
static void fifo_to_buffer(struct vc_device *dev, uint8_t *buffer, unsigned capacity_words, unsigned from,
                           unsigned to)
{
    unsigned i;
    for (i = from; i < to; i++) {
        /* The word is read even when it has no place in the buffer, so that the FIFO is drained to
           the end of the frame and the next one starts at its own first word. */
        uint16_t w = fifo(dev);
        if (i < capacity_words)
            put_word(buffer, i, w);
    }
}

/* JPEG frames get a 128-byte comment segment after their first marker segment,
 * into which the capture side later writes the frame's private header. */
static void store_jpeg(struct vc_device *dev, uint8_t *buffer, unsigned capacity_words, unsigned stored_words,
                       unsigned units_before)
{
    unsigned k, i;
    uint16_t w;
    /* The comment adds four units of 32 bytes, so the record's unit count grows with it: 100 units
       become 104. */
    vc_store_le16(buffer + 2, (uint16_t)(units_before + 4));
    /* Words 0 to 5 were already written by handle_frame, two of them from the FIFO. */
    fifo_to_buffer(dev, buffer, capacity_words, 6, 14);
    /* Word 6 is the PES packet length: it grows by the comment, or reads 0
     * once the packet no longer fits 16 bits. */
    if (units_before > VC_JPEG_LARGE_UNITS)
        put_word(buffer, 6, 0);
    else
        put_word(buffer, 6, (uint16_t)(get_word(buffer, 6) + VC_JPEG_COMMENT_BYTES));
    w = fifo(dev);
    put_word(buffer, 14, w);
    /* k is the word where the comment begins, and it depends on the header byte just read. The
       data before it is stored unchanged; everything after it moves 64 words back. */
    k = ((w >> 8) & 0x7F) == VC_PES_MARKER_95 ? 66 : 30;
    fifo_to_buffer(dev, buffer, capacity_words, 15, k);
    /* 0xFFFE is the JPEG comment marker. Its length 0x007E is 126, which counts the length field
       but not the marker, so the segment takes 128 bytes in all. These direct writes end at word
       129 at most, far inside a video buffer. */
    put_word(buffer, k, 0xFFFE);
    put_word(buffer, k + 1, 0x007E);
    for (i = k + 2; i < k + VC_JPEG_COMMENT_WORDS; i++)
        put_word(buffer, i, 0);
    /* stored_words includes the comment, so this reads s - k words. With the words read earlier
       that makes s - 4, exactly the 16 * p[1] data words of the frame. */
    fifo_to_buffer(dev, buffer, capacity_words, k + VC_JPEG_COMMENT_WORDS, stored_words);
}

static void print_dropped(struct vc_device *dev, const char *mark, unsigned long bytes, uint16_t p1, uint16_t p2,
                          uint16_t p3)
{
    OPS->print(HW, "@@@@@@@@@@@@@@@@@@@%s %lu %u %04x %04x %04x\n", mark, bytes, dev->skip, p1, p2, p3);
}

static void handle_frame(struct vc_device *dev)
{
    struct vc_channel_buffers *enc = &dev->encode;
    struct vc_frame_ring *ring;
    uint16_t p[3] = {0, 0, 0};
    uint16_t h0, h1;
    unsigned i, stream, is_jpeg, capacity_words;
    unsigned long s, stored_bytes;
    uint8_t *buffer;

    /* A word the chip has not supplied stays 0. If the first is missing, the delivered flag is
       clear and the frame is dropped. */
    for (i = 0; i < 3; i++)
        if (!(status(dev) & VC_STATUS_TX_EMPTY))
            p[i] = reg_read(dev, VC_REG_TX);
    /* With p[1] = 10 this is 164 words: 160 of data and 4 of record. */
    s = 16ul * p[1] + 4; /* stored words: record and data */

    /* No leave to send is given here. The skip flag makes the next delivered frame be dropped as
       well, and the leave follows with that one. */
    if (!(p[0] & VC_FRAME_DELIVERED)) {
        print_dropped(dev, "", 2 * s, p[0], p[1], p[2]);
        rx(dev, VC_MSG_ACK);
        dev->skip = 1;
        return;
    }
    if (dev->skip) {
        print_dropped(dev, "--", 2 * s, p[0], p[1], p[2]);
        rx(dev, VC_MSG_ACK);
        rx(dev, VC_MSG_FRAME);
        dev->skip = 0;
        return;
    }
    /* The first two data words are needed early to tell the kind of frame; they are put back in
       their place as words 4 and 5 below. */
    h0 = fifo(dev);
    h1 = fifo(dev);
    stream = h1 & 0xFF;
    /* The low byte of the second word is the stream id: 0xC0 to 0xCF is audio, 0xD0 to 0xDF JPEG,
       and the rest video. JPEG frames share the video ring. */
    is_jpeg = (stream & 0xF0) == 0xD0;
    ring = (stream & 0xF0) == 0xC0 ? &enc->audio : &enc->video;
    stored_bytes = 2 * s + (is_jpeg ? VC_JPEG_COMMENT_BYTES : 0);
    /* Tested before anything is stored. For audio the ring decides: 64 units give 2,056 bytes,
       which just fits. For video VC_MAX_STORED_FRAME is the lower limit: 3,839 units give 122,856
       bytes and pass, 3,840 do not. */
    if (stored_bytes > VC_MAX_STORED_FRAME || stored_bytes > ring->capacity) {
        OPS->print(HW, "\n\nVCODEC OVERSIZED!!!--%lu\n", 2 * s);
        rx(dev, VC_MSG_ACK);
        rx(dev, VC_MSG_FRAME);
        return;
    }
    /* A frame sent without credit (an encoder start grants the chip one)
     * can find its ring full: it is dropped, never stored over a queued one. */
    if (!ring_has_room(ring)) {
        print_dropped(dev, "##", 2 * s, p[0], p[1], p[2]);
        rx(dev, VC_MSG_ACK);
        /* The leave to send is now owed; encode_advance_locked gives it once readers have made
           room in both rings. */
        enc->overflow = 1;
        return;
    }
    buffer = ring->buffer[ring->write];
    capacity_words = ring->capacity / 2;
    /* The first two record words are stored little-endian, while put_word writes the rest
       big-endian. */
    vc_store_le16(buffer, p[0]);
    vc_store_le16(buffer + 2, p[1]);
    put_word(buffer, 2, h1);
    put_word(buffer, 3, 0);
    put_word(buffer, 4, h0);
    put_word(buffer, 5, h1);
    if (is_jpeg) {
        store_jpeg(dev, buffer, capacity_words, (unsigned)s + VC_JPEG_COMMENT_WORDS, p[1]);
        ring->size[ring->write] = (uint32_t)s + VC_JPEG_COMMENT_WORDS;
    } else {
        fifo_to_buffer(dev, buffer, capacity_words, 6, (unsigned)s);
        ring->size[ring->write] = (uint32_t)s;
    }
    /* Acknowledged only after the frame's data has been taken out of the FIFO. */
    rx(dev, VC_MSG_ACK);
    enc->queue[enc->queue_write] = (uint16_t)(ring->write | (ring == &enc->video ? VC_TAG_VIDEO : VC_TAG_AUDIO) << 8);
    enc->queue_write = (enc->queue_write + 1) % VC_QUEUE_TAGS;
    ring->write = (ring->write + 1) % ring->count;
    /* Raised once the tag is queued, one count for each way of waiting: frame_sem for vc_read and
       skip_frame, record_sem for frame_info. */
    OPS->sem_up(HW, enc->frame_sem);
    OPS->sem_up(HW, enc->record_sem);
    /* Tested after the write index has moved, so the frame that fills a ring already holds back
       the next one. */
    if (ring_has_room(&enc->video) && ring_has_room(&enc->audio))
        rx(dev, VC_MSG_FRAME);
    else
        enc->overflow = 1;
}

/* Each reply word waits for RX to take it, for a bounded time. */
static void decoder_reply(struct vc_device *dev, uint16_t code)
{
    uint16_t words[4];
    unsigned i, polls;
    words[0] = VC_MSG_ACK;
    words[1] = VC_CMD_DECODER_REPLY;
    words[2] = code;
    words[3] = 0;
    for (i = 0; i < 4; i++) {
        /* This runs in the handler with the lock held, so it must not sleep and must not wait
           forever. At 1 us a poll each word gets about 2 ms, and the whole reply about 8 ms. */
        for (polls = 0; (status(dev) & VC_STATUS_RX_BUSY) && polls < VC_RX_WAIT_POLLS; polls++)
            OPS->delay_us(HW, 1);
        /* The loop also ends when the polls run out, so the status is read again to tell the two
           cases apart. */
        if (status(dev) & VC_STATUS_RX_BUSY) {
            OPS->print(HW, "[vcodec] RX busy, decoder reply abandoned\n");
            return;
        }
        rx(dev, words[i]);
    }
}

static void handle_decoder_request(struct vc_device *dev)
{
    struct vc_channel_buffers *dec = &dev->decode;
    struct vc_frame_ring *ring;
    uint16_t tag;
    unsigned index, i, words;
    const uint8_t *buffer;

    /* With nothing queued the request's second word is still taken from TX, if there is one,
       before reply code 2 is sent; code 1 follows data that was sent. */
    if (dec->queue_read == dec->queue_write) {
        if (!(status(dev) & VC_STATUS_TX_EMPTY))
            reg_read(dev, VC_REG_TX);
        else
            OPS->print(HW, "[vcodex] It can't read tx0 register\n");
        decoder_reply(dev, 2);
        return;
    }
    if (status(dev) & VC_STATUS_TX_BUSY) {
        OPS->print(HW, "[vcodex_interrupt handler] It can't read tx0 register\n");
        decoder_reply(dev, 2);
        return;
    }
    reg_read(dev, VC_REG_TX);
    tag = dec->queue[dec->queue_read];
    ring = tag_ring(dec, tag);
    index = (tag & 0xFF) % ring->count;
    buffer = ring->buffer[index];
    /* Sizes here are in bytes, so they are halved to get FIFO words. */
    words = ring->size[index] / 2;
    for (i = 0; i < words; i++)
        reg_write(dev, VC_REG_FIFO_IN, get_word(buffer, i));
    /* Each buffer is followed by 128 zero words, 256 bytes. */
    for (i = 0; i < 128; i++)
        reg_write(dev, VC_REG_FIFO_IN, 0);
    ring->read = (ring->read + 1) % ring->count;
    dec->queue_read = (dec->queue_read + 1) % VC_QUEUE_TAGS;
    /* The slot is given back only after its contents went to the chip, since a writer waiting in
       vc_write may fill it at once. */
    OPS->sem_up(HW, ring->free_slots);
    decoder_reply(dev, 1);
}

static void handle_input_reply(struct vc_device *dev)
{
    uint16_t w[4];
    unsigned i;
    /* All four words are read to clear them from TX, though only the second, the line count, is
       used. */
    for (i = 0; i < 4; i++)
        w[i] = reg_read(dev, VC_REG_TX);
    dev->input_576 = w[1] == 576;
    rx(dev, VC_MSG_ACK);
}

void vc_interrupt(struct vc_device *dev)
{
    unsigned long flags;
    uint16_t message;

    /* Masked before the lock is taken and unmasked after it is released, so the line stays masked
       for as long as the lock is held. */
    OPS->irq_disable(HW);
    flags = OPS->lock(HW);
    if (!(status(dev) & VC_STATUS_TX_BUSY)) {
        message = reg_read(dev, VC_REG_TX);
        /* Tested before the parity check, so the reply is recognised whether its code is odd or
           even. Each branch sends its own VC_MSG_ACK, and a new one has to do so too. */
        if (message == VC_MSG_INPUT_QUERY) {
            handle_input_reply(dev);
        } else if (!(message & 1)) {
            if (!(status(dev) & VC_STATUS_TX_EMPTY))
                reg_read(dev, VC_REG_TX);
            rx(dev, VC_MSG_ACK);
        } else if (message == VC_MSG_FRAME) {
            handle_frame(dev);
        } else if (message == VC_MSG_DECODER_WANTS) {
            handle_decoder_request(dev);
        } else {
            rx(dev, VC_MSG_ACK);
        }
    }
    OPS->unlock(HW, flags);
    OPS->irq_enable(HW);
}

/* ---- requests ---- */

static int get_word_arg(struct vc_device *dev, unsigned long arg, uint16_t *word)
{
    /* The port returns the number of bytes not copied, so any non-zero result is a fault. */
    return OPS->copy_from_user(HW, word, (const void *)arg, sizeof *word) ? -EFAULT : 0;
}

static int put_word_arg(struct vc_device *dev, unsigned long arg, uint16_t word)
{
    return OPS->copy_to_user(HW, (void *)arg, &word, sizeof word) ? -EFAULT : 0;
}

static void send(struct vc_device *dev, const uint16_t *words, unsigned n)
{
    unsigned i;
    /* The words go out without a pause; a caller that needs time between commands sleeps itself,
       as video_resolution does. */
    for (i = 0; i < n; i++)
        rx(dev, words[i]);
}

static int boot_handshake(struct vc_device *dev)
{
    unsigned i;
    uint16_t st = VC_STATUS_TX_EMPTY;
    /* Waits for the chip's first word, which must be VC_MSG_ACK, answers it, and then expects TX
       to be empty. The handler reads the same register, so a requested interrupt could take that
       word first. */
    for (i = 0; i < VC_HANDSHAKE_POLLS; i++) {
        OPS->sleep_ms(HW, 2);
        st = status(dev);
        OPS->sleep_ms(HW, 2);
        if (!(st & VC_STATUS_TX_EMPTY))
            break;
    }
    if (st & VC_STATUS_TX_EMPTY)
        return -1;
    if (reg_read(dev, VC_REG_TX) != VC_MSG_ACK)
        return -1;
    rx(dev, VC_MSG_ACK);
    OPS->sleep_ms(HW, 2);
    return (status(dev) & VC_STATUS_TX_EMPTY) ? 1 : -1;
}

static long video_resolution(struct vc_device *dev, unsigned index, unsigned standard)
{
    static const uint16_t scale[5][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {0, 0}};
    static const uint16_t widths[5] = {720, 640, 360, 320, 704};
    uint16_t h = standard ? 576 : 480, m = standard ? 3 : 4;
    uint16_t input[5], scaling[3], region[5];
    /* Must come before the table look-ups below, as the index is the caller's. */
    if (index > 4)
        return -EINVAL;
    input[0] = VC_CMD_SET_INPUT_VIDEO_PARAMETER;
    input[1] = 720;
    input[2] = h;
    input[3] = m;
    input[4] = 0;
    scaling[0] = VC_CMD_INPUT_VIDEO_SCALE_MODE;
    scaling[1] = scale[index][0];
    scaling[2] = scale[index][1];
    region[0] = VC_CMD_ENCODE_REGION_INFO;
    region[1] = 0;
    region[2] = 0;
    region[3] = widths[index];
    /* Entries 2 and 3 also halve the height: index 2 with a non-zero standard gives 360 by 288,
       index 0 with standard 0 gives 720 by 480. */
    region[4] = (index == 2 || index == 3) ? h / 2 : h;
    send(dev, input, 5);
    OPS->sleep_ms(HW, 1);
    send(dev, scaling, 3);
    OPS->sleep_ms(HW, 1);
    send(dev, region, 5);
    OPS->sleep_ms(HW, 1);
    return 0;
}

static void size_preset(struct vc_device *dev, unsigned mode)
{
    /* Follows the standard last reported by the chip. Until a reply to the input query has arrived
       input_576 is 0, and the 480-line values are sent. */
    uint16_t h = dev->input_576 ? 576 : 480, m = dev->input_576 ? 3 : 4;
    uint16_t full = mode == 1;
    uint16_t words[] = {
        VC_CMD_SET_INPUT_VIDEO_PARAMETER, 720, h, (uint16_t)(full ? m : m + 3), (uint16_t)(full ? 0 : 1),
        VC_CMD_INPUT_VIDEO_SCALE_MODE, (uint16_t)(full ? 0 : 2), 0,
        VC_CMD_ENCODE_REGION_INFO, 0, 0, (uint16_t)(full ? 45 : 22),
        (uint16_t)(full ? (dev->input_576 ? 36 : 30) : (dev->input_576 ? 18 : 15)),
        VC_CMD_RECODING_FRAME_RATE_CONTROL, (uint16_t)(full ? 1 : 2), 1,
        VC_CMD_SCALE_DOWN_MODE, 0, 0,
        VC_CMD_DISPLAY_OFFSET, 0, 0};
    send(dev, words, sizeof words / sizeof words[0]);
}

static int16_t vc_clamp16(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Requests 16 to 22: a 20-byte record; 17 sends it as it stands. */
static long batch_request(struct vc_device *dev, unsigned code, unsigned long arg)
{
    struct tag_ChipCmdBatch batch;
    uint16_t words[1 + VC_BATCH_MAX_PARAMS];
    uint16_t first, second;
    unsigned n, i;

    if (OPS->copy_from_user(HW, &batch, (const void *)arg, sizeof batch))
        return -EFAULT;
    first = vc_load_be16(batch.params[0]);
    second = vc_load_be16(batch.params[1]);
    switch (code) {
    case VC_REQ_VIDEO_RES:
        return video_resolution(dev, first, second);
    case VC_REQ_CMD_BATCH:
        n = vc_load_be16(batch.count);
        /* The count is the caller's and must be checked before it drives the loop that fills
           words. */
        if (n > VC_BATCH_MAX_PARAMS)
            return -EINVAL;
        words[0] = vc_load_be16(batch.command);
        for (i = 0; i < n; i++)
            words[1 + i] = vc_load_be16(batch.params[i]);
        send(dev, words, n + 1);
        OPS->sleep_ms(HW, 2);
        return 0;
    case VC_REQ_CBR:
    case VC_REQ_QUALITY:
        if (first > VC_MAX_CHANNEL)
            return -EINVAL;
        words[0] = VC_ON_CHANNEL(code == VC_REQ_CBR ? VC_CMD_RATE_CONTROL_PARM_CBR : VC_CMD_SET_QSCALE_CODE, first);
        /* The value is taken as signed: 0xFFFF is -1 and becomes 1, while a quality of 40 becomes
           31. */
        words[1] = (uint16_t)vc_clamp16((int16_t)second, 1, code == VC_REQ_CBR ? 1023 : 31);
        send(dev, words, 2);
        return 0;
    case VC_REQ_SIZE_PRESET:
        size_preset(dev, first);
        return 0;
    case VC_REQ_RATE_MODE:
        words[0] = VC_CMD_RATE_CONTROL_MODE;
        words[1] = first ? 2 : 0;
        send(dev, words, 2);
        return 0;
    default: /* VC_REQ_ENC_OPTION */
        /* Two commands go out in one send, the first with three parameters and the second with
           one, so words must hold at least six entries. */
        words[0] = VC_CMD_GOP_STRUCTURE;
        words[1] = 1;
        words[2] = 15;
        words[3] = 1;
        words[4] = VC_CMD_REFERENCE_PICTURE;
        words[5] = first ? 1 : 0;
        send(dev, words, 6);
        return 0;
    }
}

static long encoder_control(struct vc_device *dev, unsigned code, unsigned long arg)
{
    uint16_t word;
    if (get_word_arg(dev, arg, &word))
        return -EFAULT;
    if (code == VC_REQ_ENCODER_STOP_NOINITSEM)
        OPS->print(HW, "VCODEC_ENC_STOP_NOINITSEM--in\n");
    rx(dev, code == VC_REQ_ENCODER_START ? VC_CMD_VIDEO_ENCODER_START : VC_CMD_VIDEO_ENCODER_STOP);
    OPS->sleep_ms(HW, 1);
    rx(dev, word);
    OPS->sleep_ms(HW, 1);
    /* The queue is emptied only after the stop command has gone out and had time to act. A start
       leaves the queue as it is. */
    if (code == VC_REQ_ENCODER_STOP)
        records_reset(dev, &dev->encode, 1);
    else if (code == VC_REQ_ENCODER_STOP_NOINITSEM)
        records_reset(dev, &dev->encode, 0);
    return 0;
}

static long interrupt_enable(struct vc_device *dev)
{
    /* Buffers come first: the handler stores into them without a check, and it may run as soon as
       the line is requested. */
    int rc = buffers_alloc(dev);
    if (rc)
        return rc;
    records_reset(dev, &dev->encode, 1);
    records_reset(dev, &dev->decode, 1);
    OPS->irq_line_setup(HW);
    /* A call made while the line is already requested has emptied both queues by the time it
       returns -EBUSY. */
    if (dev->irq_requested)
        return -EBUSY;
    rc = OPS->irq_request(HW);
    if (rc)
        return rc;
    /* Set only after success, so that a disable or cleanup releases the line only when it is held. */
    dev->irq_requested = 1;
    return 0;
}

long vc_ioctl(struct vc_device *dev, unsigned code, unsigned long arg)
{
    uint16_t word;
    int result;

    if (VC_IOC_TYPE(code) != VC_IOC_TYPE_CODEC || VC_IOC_NR(code) > VC_IOC_MAX_NR)
        return -ENOTTY;
    /* These numbers succeed without doing anything, whatever the rest of the code holds. The
       switch further down compares the whole code, so a known number with a different encoding
       ends in -ENOTTY. */
    switch (VC_IOC_NR(code)) {
    case 0: case 1: case 6: case 25: case 28:
        return 0;
    default:
        break;
    }
    switch (code) {
    case VC_REQ_FIFO_WORD:
        reg_write(dev, VC_REG_FIFO_IN, (uint16_t)arg);
        OPS->delay_us(HW, 10);
        return 0;
    case VC_REQ_TX_READ:
        OPS->delay_us(HW, 500);
        return put_word_arg(dev, arg, reg_read(dev, VC_REG_TX));
    case VC_REQ_RX_WORD:
    case VC_REQ_BOOT_COMMAND:
    case VC_REQ_FIFO_WORD_PTR:
        if (get_word_arg(dev, arg, &word))
            return -EFAULT;
        reg_write(dev, code == VC_REQ_RX_WORD ? VC_REG_RX : code == VC_REQ_BOOT_COMMAND ? VC_REG_BOOT : VC_REG_FIFO_IN,
                  word);
        if (code == VC_REQ_FIFO_WORD_PTR)
            OPS->delay_us(HW, 10);
        return 0;
    case VC_REQ_STATUS:
        return put_word_arg(dev, arg, status(dev));
    case VC_REQ_QUERY_INPUT:
        /* Returns before the answer is there. It comes by interrupt to handle_input_reply, so the
           line must be enabled for VC_REQ_INPUT_STANDARD to see it. */
        rx(dev, VC_MSG_INPUT_QUERY);
        return 0;
    case VC_REQ_BOOT_HANDSHAKE:
        result = boot_handshake(dev);
        /* The outcome, 1 or -1, goes to the caller's memory; a failed handshake still returns 0
           from the request itself. */
        return OPS->copy_to_user(HW, (void *)arg, &result, sizeof result) ? -EFAULT : 0;
    case VC_REQ_INT_DISABLE:
        /* Only the line is given up. Buffers and queued frames stay, so frames already stored can
           still be read. */
        if (dev->irq_requested)
            OPS->irq_release(HW);
        dev->irq_requested = 0;
        OPS->sleep_ms(HW, 1);
        return 0;
    case VC_REQ_INT_ENABLE:
        return interrupt_enable(dev);
    case VC_REQ_FRAME_INFO:
        return frame_info(dev, (void *)arg);
    case VC_REQ_INPUT_STANDARD:
        return put_word_arg(dev, arg, dev->input_576 ? 2 : 1);
    case VC_REQ_VIDEO_RES:
    case VC_REQ_CMD_BATCH:
    case VC_REQ_CBR:
    case VC_REQ_SIZE_PRESET:
    case VC_REQ_QUALITY:
    case VC_REQ_RATE_MODE:
    case VC_REQ_ENC_OPTION:
        return batch_request(dev, code, arg);
    case VC_REQ_SYSTEM_8021:
        rx(dev, VC_CMD_SYSTEM_8021);
        rx(dev, 5);
        OPS->sleep_ms(HW, 1);
        return 0;
    case VC_REQ_ENCODER_START:
    case VC_REQ_ENCODER_STOP:
    case VC_REQ_ENCODER_STOP_NOINITSEM:
        return encoder_control(dev, code, arg);
    case VC_REQ_SKIP_FRAME:
        return skip_frame(dev);
    default: /* 13 and 23 act on board windows this driver does not map */
        return -ENOTTY;
    }
}
