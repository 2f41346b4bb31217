#ifndef VCODEC_ABI_H
#define VCODEC_ABI_H
/*
 * The codec device's interface between its driver and the programs that open
 * /dev/vcodec: request codes, the two records that cross it and the buffer a
 * frame reader must offer. Shared by the kernel module, the simulated device
 * and the codec control library. Plain C so kbuild can compile it.
 */
#ifdef __KERNEL__
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
#define VC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define VC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Linux request encoding: number in bits 0-7, type in 8-15, argument size in
 * 16-29, direction in 30-31 (1: caller to driver, 2: driver to caller). */
#define VC_IOC_TYPE_CODEC 0xF2u
#define VC_IOC_MAX_NR 30u
#define VC_IOC_NR(code) ((code) & 0xFFu)
#define VC_IOC_TYPE(code) (((code) >> 8) & 0xFFu)
#define VC_IOC_SIZE(code) (((code) >> 16) & 0x3FFFu)
#define VC_IOC_DIR(code) (((code) >> 30) & 3u)
#define VC_IOC_DIR_IN 1u
#define VC_IOC_DIR_OUT 2u

/* The requests the driver handles; the comment gives the request number. */
#define VC_REQ_FIFO_WORD 0xF202u              /*  2: word (by value) to the data FIFO */
#define VC_REQ_TX_READ 0xF203u                /*  3: TX register into a user word */
#define VC_REQ_RX_WORD 0x4002F204u            /*  4: user word to RX */
#define VC_REQ_BOOT_COMMAND 0x4002F205u       /*  5: user word to the boot command register */
#define VC_REQ_STATUS 0x8002F207u             /*  7: status register into a user word */
#define VC_REQ_QUERY_INPUT 0xF208u            /*  8: ask the chip for its input video register */
#define VC_REQ_BOOT_HANDSHAKE 0x8002F209u     /*  9: boot hand-shake, 1 or -1 into a user int */
#define VC_REQ_FIFO_WORD_PTR 0x4002F20Au      /* 10: user word to the data FIFO */
#define VC_REQ_INT_DISABLE 0xF20Bu            /* 11: release the interrupt */
#define VC_REQ_INT_ENABLE 0xF20Cu             /* 12: rings ready, interrupt requested */
#define VC_REQ_BOARD_RESET 0xF20Du            /* 13: refused */
#define VC_REQ_FRAME_INFO 0xF20Eu             /* 14: wait for a frame, copy its record */
#define VC_REQ_INPUT_STANDARD 0x8002F20Fu     /* 15: 2 for 576 lines, else 1 */
#define VC_REQ_VIDEO_RES 0x4014F210u          /* 16: tag_ChipCmdBatch */
#define VC_REQ_CMD_BATCH 0x4014F211u          /* 17: tag_ChipCmdBatch */
#define VC_REQ_CBR 0x4014F212u                /* 18: tag_ChipCmdBatch */
#define VC_REQ_SIZE_PRESET 0x4014F213u        /* 19: tag_ChipCmdBatch */
#define VC_REQ_QUALITY 0x4014F214u            /* 20: tag_ChipCmdBatch */
#define VC_REQ_RATE_MODE 0x4014F215u          /* 21: tag_ChipCmdBatch */
#define VC_REQ_ENC_OPTION 0x4014F216u         /* 22: tag_ChipCmdBatch */
#define VC_REQ_BOARD_STATUS 0x8001F217u       /* 23: refused */
#define VC_REQ_SYSTEM_8021 0xF218u            /* 24: 0x8021, 5 to RX */
#define VC_REQ_ENCODER_START 0x4002F21Au      /* 26: user word: channel mask */
#define VC_REQ_ENCODER_STOP 0x4002F21Bu       /* 27: user word: channel mask */
#define VC_REQ_SKIP_FRAME 0xF21Du             /* 29: drop the head frame */
#define VC_REQ_ENCODER_STOP_NOINITSEM 0x4002F21Eu /* 30: as 27, semaphores untouched */

/* A reader's buffer for one frame (record and data); every frame is smaller. */
#define VC_FRAME_READ_SIZE 0x1E000u

/* The start of every frame read from the device. p1 and the length are
 * little-endian; the stream word is the frame's second data word as stored. */
struct tag_ChipFrameInfo {
    uint8_t param1[2];     /* chip's first frame parameter; bit 11: delivered */
    uint8_t length[2];     /* frame data length in units of 32 bytes */
    uint8_t streamWord[2]; /* byte 1 (record offset 5): PES stream id */
    uint8_t undefined[2];
};

/* A command word with up to five parameter words (request 17); requests 16 and
 * 18 to 22 read their two arguments at bytes 10 and 12. Big-endian fields. */
struct tag_ChipCmdBatch {
    uint8_t count[2];
    uint8_t padding[2];
    uint8_t request[4]; /* not read by the driver */
    uint8_t command[2];
    uint8_t params[5][2];
};

VC_STATIC_ASSERT(sizeof(struct tag_ChipFrameInfo) == 8, "frame record is 8 bytes");
VC_STATIC_ASSERT(offsetof(struct tag_ChipFrameInfo, length) == 2, "length at byte 2");
VC_STATIC_ASSERT(offsetof(struct tag_ChipFrameInfo, streamWord) == 4, "stream word at byte 4");
VC_STATIC_ASSERT(sizeof(struct tag_ChipCmdBatch) == 20, "command batch is 20 bytes");
VC_STATIC_ASSERT(offsetof(struct tag_ChipCmdBatch, command) == 8, "command word at byte 8");
VC_STATIC_ASSERT(offsetof(struct tag_ChipCmdBatch, params) == 10, "first argument at byte 10");

#define VC_BATCH_MAX_PARAMS 5
#define VC_STREAM_ID_OFFSET 5

static inline uint16_t vc_load_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline uint16_t vc_load_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static inline void vc_store_le16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static inline void vc_store_be16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }

static inline unsigned vc_frame_units(const struct tag_ChipFrameInfo *info) { return vc_load_le16(info->length); }
static inline unsigned vc_frame_stream_id(const struct tag_ChipFrameInfo *info) { return info->streamWord[1]; }

/* How a request's argument travels: by value (both sizes 0) or through a user
 * buffer the driver reads (in) and writes (out). Requests 3 and 14 carry no
 * direction bits yet write to the caller; request 9 writes an int. */
static inline void vc_request_arg_sizes(unsigned code, unsigned *in, unsigned *out)
{
    unsigned dir = VC_IOC_DIR(code), size = VC_IOC_SIZE(code);
    *in = (dir & VC_IOC_DIR_IN) ? size : 0;
    *out = (dir & VC_IOC_DIR_OUT) ? size : 0;
    if (code == VC_REQ_TX_READ)
        *out = 2;
    else if (code == VC_REQ_FRAME_INFO)
        *out = sizeof(struct tag_ChipFrameInfo);
    else if (code == VC_REQ_BOOT_HANDSHAKE)
        *out = sizeof(int);
}

#ifdef __cplusplus
}
#endif
#endif
