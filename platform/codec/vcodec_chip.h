#ifndef VCODEC_CHIP_H
#define VCODEC_CHIP_H
/*
 * The codec chip's register window and mailbox protocol, as the driver and the
 * simulated chip both speak it. All registers are 16 bits wide.
 */

#define VC_WINDOW_PHYS 0x51000000ul
#define VC_WINDOW_LEN 0x3FFFFFul

#define VC_REG_FIFO_OUT 0x00 /* read: encoded frame data */
#define VC_REG_FIFO_IN 0x02  /* write: firmware words at boot, decoder data */
#define VC_REG_TX 0x04       /* read: message words from the chip */
#define VC_REG_RX 0x06       /* write: command and parameter words, acknowledges */
#define VC_REG_BOOT 0x08     /* write: VC_BOOT_BEGIN, then VC_BOOT_DONE */
#define VC_REG_STATUS 0x0C

#define VC_STATUS_TX_BUSY 0x0001    /* mailbox not readable; the handler leaves it alone */
#define VC_STATUS_TX_EMPTY 0x0100   /* no word waiting in TX */
#define VC_STATUS_RX_BUSY 0x0800    /* RX cannot take a word yet */
#define VC_STATUS_BOOT_READY 0x1000 /* the chip accepts an image download */

#define VC_BOOT_BEGIN 2
#define VC_BOOT_DONE 1

/* Mailbox messages (chip to host) and the host's answers. */
#define VC_MSG_ACK 0x8003           /* both ways: boot ready / message handled */
#define VC_MSG_FRAME 0x8803         /* chip: a frame is ready; host: send the next */
#define VC_MSG_DECODER_WANTS 0x9003 /* chip: the decoder wants data */
#define VC_MSG_INPUT_QUERY 0xA002   /* host request and chip reply: input video register */

#define VC_FRAME_DELIVERED 0x0800 /* bit 11 of the frame message's first parameter */

/* Command word: 1, group (4 bits), channel (4 bits), command id (6 bits), set bit. */
#define VC_COMMAND_WORD(group, channel, id) \
    ((unsigned short)(0x8000u | (unsigned)(group) << 11 | (unsigned)(channel) << 7 | (unsigned)(id) << 1 | 1u))
#define VC_REQUEST_WORD(group, channel, id) ((unsigned short)(VC_COMMAND_WORD(group, channel, id) & ~1u))
#define VC_COMMAND_GROUP(word) (((unsigned)(word) >> 11) & 0xFu)
#define VC_COMMAND_CHANNEL(word) (((unsigned)(word) >> 7) & 0xFu)
#define VC_COMMAND_ID(word) (((unsigned)(word) >> 1) & 0x3Fu)
#define VC_MAX_CHANNEL 15u
/* Named commands: vcodec_commands.h. */

#endif
