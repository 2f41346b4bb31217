/*
 * Joins the host's register accesses and the media engine's callbacks under one mutex. Boot writes
 * collect a firmware image, and a valid one opens the mailbox; RX words then pass through the
 * parser and change the settings that the engine copies. Replies, decoder requests and encoded
 * frames wait in two queues; one message at a time becomes current, is read through TX and FIFO
 * out, and leaves when the host acknowledges it. Methods ending in Locked expect the mutex to be
 * held already.
 */
#include "sim_chip.h"

#include <algorithm>
#include <cstdio>

#include "vcodec_chip.h"
#include "firmware_image.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxImageBytes = 16u << 20;
constexpr size_t kMaxDecoderWords = 1u << 16;
constexpr auto kDecoderPeriod = std::chrono::milliseconds(20);
// A message the host leaves unanswered is announced again, as a chip that
// keeps its interrupt request up would.
constexpr auto kReannounce = std::chrono::milliseconds(100);
constexpr int kCameraLines = 480;

// The first byte of each pair goes to the high half of the word: 0x01, 0xC0 becomes 0x01C0. An odd
// last byte is dropped.
std::vector<uint16_t> toWords(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return words;
}

// The chip's one report of captures it did not make; the device fixture's
// skip count reads it.
void reportSkippedCaptures(uint64_t count, const char* cause)
{
    std::fprintf(stderr, "sim chip: %llu captures skipped, %s\n", static_cast<unsigned long long>(count), cause);
}

} // namespace

SimChip::SimChip(bool withEngine) : engine_(static_cast<FrameSink&>(*this)), withEngine_(withEngine)
{
    // Started in the body, not the initialiser list, so that the callbacks find every member
    // constructed.
    if (withEngine_)
        engine_.start();
}

// Stops the engine while the mutex and queues that its callbacks use still exist.
SimChip::~SimChip() { engine_.stop(); }

void SimChip::connectInterrupt(std::function<void()> edge)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback is later run with the mutex held, so it must not read or write registers
    // itself; that would lock the same mutex twice.
    edge_ = std::move(edge);
}

SimChip::Counters SimChip::counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

ChipSettings SimChip::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

bool SimChip::booted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return booted_;
}

// ---- registers ----

uint16_t SimChip::statusLocked() const
{
    uint16_t s = 0;
    if (!downloading_)
        s |= VC_STATUS_BOOT_READY;
    // A message whose words have all been read counts as empty here, yet it stays current until
    // the host acknowledges it.
    if (!hasCurrent_ || txPos_ >= current_.words.size())
        s |= VC_STATUS_TX_EMPTY;
    return s;
}

uint16_t SimChip::readRegister(unsigned offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (offset) {
    case VC_REG_STATUS:
        return statusLocked();
    case VC_REG_TX:
        // Each read consumes one word. TX and FIFO out keep separate positions in the same
        // message, so the host may read them in either order.
        if (hasCurrent_ && txPos_ < current_.words.size())
            return current_.words[txPos_++];
        return 0;
    case VC_REG_FIFO_OUT:
        if (hasCurrent_ && fifoPos_ < current_.fifo.size())
            return current_.fifo[fifoPos_++];
        return 0;
    default:
        return 0;
    }
}

void SimChip::writeRegister(unsigned offset, uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (offset) {
    case VC_REG_BOOT:
        // Accepted at any time, also while the chip runs: whatever was queued or half downloaded
        // is dropped.
        if (value == VC_BOOT_BEGIN) {
            resetLocked();
            downloading_ = true;
        } else if (value == VC_BOOT_DONE && downloading_) {
            finishBootLocked();
        }
        break;
    case VC_REG_FIFO_IN:
        if (downloading_) {
            // Each 4-byte group b0 b1 b2 b3 arrives as b3 b2, then b1 b0.
            if (!imageWordPending_) {
                imageFirstWord_ = value;
                imageWordPending_ = true;
            } else if (image_.size() + 4 <= kMaxImageBytes) {
                // With 0x0403 then 0x0201 written, the bytes appended are 01 02 03 04. A group
                // that would pass the size limit is not stored.
                image_.insert(
                    image_.end(),
                    {uint8_t(value), uint8_t(value >> 8), uint8_t(imageFirstWord_), uint8_t(imageFirstWord_ >> 8)});
                imageWordPending_ = false;
            }
        } else if (decoderOutstanding_ && decoderWords_.size() < kMaxDecoderWords) {
            decoderWords_.push_back(value);
        }
        break;
    case VC_REG_RX:
        if (!booted_)
            break;
        // These two words are tested before the parser sees them, so they never count as a
        // command's parameters.
        if (value == VC_MSG_ACK) {
            acknowledgeLocked();
        } else if (value == VC_MSG_FRAME) {
            // The credit is a flag, not a count: several requests in a row still let one frame
            // through. It stays set until a frame is there to use it.
            credit_ = true;
            presentNextLocked();
        } else {
            for (const auto& command : parser_.feed(value))
                applyLocked(command);
        }
        break;
    default:
        break;
    }
}

// ---- boot ----

void SimChip::resetLocked()
{
    // Settings go back to their defaults, but the counters, the frame sequence number and the
    // stored decoder audio carry on across a reboot.
    settings_ = ChipSettings{};
    parser_.reset();
    booted_ = false;
    downloading_ = false;
    image_.clear();
    imageWordPending_ = false;
    messages_.clear();
    frames_.clear();
    hasCurrent_ = false;
    credit_ = false;
    decoderOutstanding_ = false;
    decoderWords_.clear();
    engine_.wake();
}

void SimChip::finishBootLocked()
{
    // Cleared even when the image is rejected, so another attempt has to begin with VC_BOOT_BEGIN.
    downloading_ = false;
    if (!firmwareImageValid(image_))
        return; // stays silent: the host's hand-shake times out
    booted_ = true;
    ++counters_.boots;
    // The boot answer is an ordinary message: the host has to acknowledge it before anything else
    // is presented.
    messages_.push_back({{VC_MSG_ACK}, {}, -2});
    presentNextLocked();
}

// ---- mailbox ----

void SimChip::raiseEdgeLocked()
{
    // Renewed with each edge, so tick repeats an unanswered message once per period and not on
    // every call.
    presentedAt_ = Clock::now();
    if (edge_)
        edge_();
}

void SimChip::presentNextLocked()
{
    // Does nothing while a message is current, so callers may call it after any change to the
    // queues or the credit.
    if (hasCurrent_)
        return;
    // Replies and decoder requests go ahead of frames and need no credit, so a host that has
    // stopped asking for frames still gets its answers.
    if (!messages_.empty()) {
        current_ = std::move(messages_.front());
        messages_.pop_front();
    } else if (credit_ && !frames_.empty()) {
        current_ = std::move(frames_.front());
        frames_.pop_front();
        credit_ = false;
        ++counters_.framesDelivered;
    } else {
        return;
    }
    hasCurrent_ = true;
    txPos_ = 0;
    fifoPos_ = 0;
    raiseEdgeLocked();
}

void SimChip::acknowledgeLocked()
{
    // Ends the current message even if some of its words were never read.
    hasCurrent_ = false;
    current_ = Message{};
    presentNextLocked();
}

void SimChip::replyLocked(const ChipCommand& request)
{
    if (request.word == VC_MSG_INPUT_QUERY)
        messages_.push_back({{VC_MSG_INPUT_QUERY, 720, uint16_t(kCameraLines), 4, 0}, {}, -2});
    else
        messages_.push_back({{request.word, 0}, {}, -2});
    presentNextLocked();
}

// ---- commands ----

void SimChip::applyLocked(const ChipCommand& c)
{
    if (c.isRequest()) {
        replyLocked(c);
        return;
    }
    // A parameter that did not arrive reads as 0, so the cases below can index without checking
    // the count.
    auto param = [&](size_t i) -> int { return i < c.params.size() ? c.params[i] : 0; };
    unsigned ch = c.channel();
    // Null for channel numbers above 1, which is why the per-channel cases test it.
    ChannelSettings* channel = ch < 2 ? &settings_.channel[ch] : nullptr;
    switch (c.command()) {
    case VC_CMD_VIDEO_ENCODER_START: // channel mask
        for (int i = 0; i < 2; ++i)
            if (param(0) & (1 << i)) {
                settings_.channel[i].running = true;
                settings_.channel[i].forceKey = true;
            }
        // The start counts as a first frame request, so one frame can go out before the host has
        // asked for any.
        credit_ = true;
        presentNextLocked();
        break;
    case VC_CMD_VIDEO_ENCODER_STOP: // channel mask; queued frames of the stopped channels go
        for (int i = 0; i < 2; ++i)
            if (param(0) & (1 << i))
                settings_.channel[i].running = false;
        // Runs after the flags are cleared, because stoppedLocked reads them. A frame that is
        // already current stays until it is acknowledged.
        frames_.erase(
            std::remove_if(frames_.begin(), frames_.end(), [&](const Message& m) { return stoppedLocked(m.channel); }),
            frames_.end());
        break;
    case VC_CMD_VIDEO_DECODER_START:
        settings_.decoderRunning = true;
        break;
    case VC_CMD_VIDEO_DECODER_STOP:
        settings_.decoderRunning = false;
        break;
    case VC_CMD_DECODER_REPLY:
        decoderReplyLocked(uint16_t(param(0)));
        break;
    case VC_CMD_ENC_OSD_ON_OFF:
        if (ch < 2)
            settings_.osdShown[ch] = param(0) != 0;
        break;
    case VC_CMD_DISPLAY_STRING_ENC: {
        // Parameter 0 picks the line, 1 and 2 place it, and the characters start at parameter 4. A
        // new text for the same line replaces the old one.
        OsdText line;
        line.x = param(1);
        line.y = param(2);
        for (size_t i = 4; i < c.params.size(); ++i)
            line.text.push_back(char(c.params[i] & 0xFF));
        settings_.osdLines[param(0)] = line;
        break;
    }
    case VC_CMD_SET_INPUT_VIDEO_PARAMETER:
        if (param(1) == 480 || param(1) == 576)
            settings_.inputLines = param(1);
        break;
    case VC_CMD_MOTION_DETECT_ON_OFF:
        settings_.motionDetection = param(0) != 0;
        break;
    case VC_CMD_ENCODE_STANDARD:
        if (channel)
            channel->standard = param(0);
        break;
    case VC_CMD_RATE_CONTROL_MODE:
        if (channel)
            channel->rateMode = param(0);
        break;
    case VC_CMD_SET_QSCALE_CODE:
        if (channel)
            channel->qscale = param(0);
        break;
    case VC_CMD_RATE_CONTROL_PARM_CBR:
        if (channel)
            channel->cbrUnits = std::max(1, param(0));
        break;
    case VC_CMD_GOP_STRUCTURE:
        if (channel)
            channel->keyInterval = std::max(1, param(1));
        break;
    case VC_CMD_FORCE_I:
        if (channel)
            channel->forceKey = true;
        break;
    case VC_CMD_ENCODE_REGION_INFO: // macroblocks when small, pixels otherwise
        if (channel && param(2) > 0 && param(3) > 0) {
            // 45 x 30 is taken as macroblocks and gives 720 x 480, while 320 x 240 is taken as
            // pixels. The low bit is cleared because 4:2:0 chroma needs even sizes, and the result
            // is then held within 16 to 720 and 16 to 576.
            int w = param(2) <= 64 ? param(2) * 16 : param(2);
            int h = param(3) <= 64 ? param(3) * 16 : param(3);
            channel->width = std::clamp(w & ~1, 16, 720);
            channel->height = std::clamp(h & ~1, 16, 576);
        }
        break;
    case VC_CMD_RECODING_FRAME_RATE_CONTROL:
        if (channel)
            channel->rateDivider = std::max(1, param(0));
        break;
    case VC_CMD_ENC_AUDIO_PACKET_SIZE:
        // The parameter counts 32-byte units, held within 1 to 64: 10 gives 320 bytes.
        settings_.audioPacketBytes = std::clamp(param(0), 1, 64) * 32;
        break;
    default:
        break;
    }
    engine_.wake();
}

// ---- decoder ----

void SimChip::queueDecoderRequestLocked()
{
    decoderOutstanding_ = true;
    // Words left from an earlier block must go, or they would precede the new packet and spoil its
    // header check.
    decoderWords_.clear();
    messages_.push_back({{VC_MSG_DECODER_WANTS, 0}, {}, -2});
    presentNextLocked();
}

void SimChip::requestDecoderData()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (booted_ && settings_.decoderRunning && !decoderOutstanding_)
        queueDecoderRequestLocked();
}

// The host sends the block's words, 128 zero words, then the decoder reply with its code.
void SimChip::decoderReplyLocked(uint16_t code)
{
    if (!decoderOutstanding_)
        return;
    decoderOutstanding_ = false;
    // The period runs from the reply, not from the request, so a slow host is not asked again at
    // once.
    nextDecoderRequest_ = Clock::now() + kDecoderPeriod;
    // With any other code the collected words are not used; the next request clears them.
    if (code != 1)
        return;
    ++counters_.decoderBlocks;
    const auto& w = decoderWords_;
    // Looks for the start code 00 00 01 C0. Word 2 is the PES length, which leaves out the first 6
    // bytes, and the high half of word 4 is byte 8, the header data length. Length 186 with 23
    // header bytes gives a 192-byte packet whose audio is bytes 32 to 191.
    if (w.size() >= 5 && w[0] == 0x0000 && w[1] == 0x01C0) {
        size_t packet = size_t(w[2]) + 6;
        size_t headerData = w[4] >> 8;
        // The packet must hold at least one audio byte and must have arrived whole. Words after
        // its end, such as the trailing zeros, are left out.
        if (packet > 9 + headerData && packet <= w.size() * 2) {
            std::vector<uint8_t> audio;
            audio.reserve(packet - 9 - headerData);
            // Even byte positions are the high halves of their words.
            for (size_t i = 9 + headerData; i < packet; ++i)
                audio.push_back(uint8_t(i % 2 == 0 ? w[i / 2] >> 8 : w[i / 2]));
            counters_.decodedAudioBytes += audio.size();
            // The inner minimum keeps the unsigned subtraction from wrapping once the store is
            // full.
            size_t room = kMaxDecodedAudio - std::min(kMaxDecodedAudio, decodedAudio_.size());
            decodedAudio_.insert(decodedAudio_.end(), audio.begin(),
                                 audio.begin() + long(std::min(room, audio.size())));
            // Gets the whole block even when the store is full. It runs with the mutex held, so it
            // must not call back into the chip.
            if (decodedAudioSink_)
                decodedAudioSink_(audio.data(), audio.size());
        }
    }
    decoderWords_.clear();
}

std::vector<uint8_t> SimChip::decodedAudio() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decodedAudio_;
}

void SimChip::setDecodedAudioSink(DecodedAudioSink sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    decodedAudioSink_ = std::move(sink);
}

// ---- media engine side ----

bool SimChip::takeSettings(ChipSettings& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    out = settings_;
    // The force flag is handed over once, in the copy just made; left set, it would turn every
    // later picture into a key frame.
    for (auto& ch : settings_.channel)
        ch.forceKey = false;
    return booted_;
}

// Asked before each capture.
bool SimChip::hasRoom()
{
    uint64_t skippedRun = 0;
    bool room;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        room = booted_ && frames_.size() < kMaxQueuedFrames;
        // Before boot the answer is also no, but nothing is counted as skipped.
        if (booted_ && !room) {
            ++counters_.capturesSkipped;
            ++skippedRun_;
        } else if (room) {
            // Takes the length of the finished run and zeroes the member in one step; the printing
            // waits until the mutex is free.
            std::swap(skippedRun, skippedRun_);
        }
    }
    // Reported before the next capture, so that whoever sees the gap in the
    // stream can find its cause in the log.
    if (skippedRun > 0)
        reportSkippedCaptures(skippedRun, "the output queue was full");
    return room;
}

void SimChip::capturesLost(uint64_t count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.capturesSkipped += count;
    }
    reportSkippedCaptures(count, "the encoder's thread ran late");
}

// Audio (channel -1) stops with the last running channel.
bool SimChip::stoppedLocked(int channel) const
{
    return channel < 0 ? !settings_.channel[0].running && !settings_.channel[1].running
                       : !settings_.channel[channel].running;
}

void SimChip::deliver(int channel, uint16_t kindAndPicture, std::vector<uint8_t> pes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame whose encoder stopped while it was being encoded goes, as the queued ones did.
    if (!booted_ || frames_.size() >= kMaxQueuedFrames || stoppedLocked(channel))
        return;
    Message m;
    // The third word is the packet size in 32-byte units: 352 bytes are 11. The sequence number
    // advances for queued frames only and wraps to 0 after 65535.
    m.words = {VC_MSG_FRAME, uint16_t(kindAndPicture | VC_FRAME_DELIVERED), uint16_t(pes.size() / 32), sequence_++};
    m.fifo = toWords(pes);
    m.channel = channel;
    frames_.push_back(std::move(m));
    presentNextLocked();
}

void SimChip::tick(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (booted_ && settings_.decoderRunning && !decoderOutstanding_ && now >= nextDecoderRequest_)
        queueDecoderRequestLocked();
    if (hasCurrent_ && now - presentedAt_ >= kReannounce)
        raiseEdgeLocked();
}
