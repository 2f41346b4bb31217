#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "../register_bus.h"
#include "chip_settings.h"
#include "command_parser.h"
#include "media_engine.h"

// The codec chip in software: its register window, the boot download, the
// mailbox (one message at a time in TX, each ended by the host's 0x8003;
// frames only after the host's 0x8803), the command words, the decoder's
// requests for data, and real encoded output from the media engine.
class SimChip : public RegisterBus, private FrameSink {
public:
    // `withEngine` false: no encoder thread (tests feed the chip themselves).
    explicit SimChip(bool withEngine = true);
    ~SimChip() override;
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    uint16_t readRegister(unsigned offset) override;
    void writeRegister(unsigned offset, uint16_t value) override;
    void connectInterrupt(std::function<void()> edge) override;

    struct Counters {
        uint64_t framesDelivered = 0;   // presented to the host
        uint64_t capturesSkipped = 0;   // frames not captured: the output queue was full or the engine late
        uint64_t decoderBlocks = 0;     // data blocks the decoder took
        uint64_t decodedAudioBytes = 0; // audio bytes in the PES packets of those blocks
        uint64_t boots = 0;
    };
    Counters counters() const;
    ChipSettings settings() const;
    bool booted() const;

    // The decoder asks for data now rather than at its next period.
    void requestDecoderData();
    // The mu-law bytes the decoder has played, in order (the first
    // kMaxDecodedAudio bytes); each block's bytes also go to the sink, if set.
    std::vector<uint8_t> decodedAudio() const;
    using DecodedAudioSink = std::function<void(const uint8_t* data, size_t size)>;
    void setDecodedAudioSink(DecodedAudioSink sink);

    static constexpr size_t kMaxQueuedFrames = 6;
    static constexpr size_t kMaxDecodedAudio = 1u << 20;

private:
    struct Message {
        std::vector<uint16_t> words;
        std::vector<uint16_t> fifo; // frame data, read through FIFO out
        int channel = -2;           // -2: not a frame
    };

    // FrameSink
    bool takeSettings(ChipSettings& out) override;
    bool hasRoom() override;
    void capturesLost(uint64_t count) override;
    void deliver(int channel, uint16_t kindAndPicture, std::vector<uint8_t> pes) override;
    void tick(std::chrono::steady_clock::time_point now) override;

    void resetLocked();
    void finishBootLocked();
    void applyLocked(const ChipCommand& command);
    void replyLocked(const ChipCommand& request);
    void presentNextLocked();
    void raiseEdgeLocked();
    void acknowledgeLocked();
    void decoderReplyLocked(uint16_t code);
    void queueDecoderRequestLocked();
    uint16_t statusLocked() const;
    bool stoppedLocked(int channel) const;

    mutable std::mutex mutex_;
    std::function<void()> edge_;
    CommandParser parser_;
    ChipSettings settings_;
    Counters counters_;
    uint64_t skippedRun_ = 0; // captures skipped since the last one made

    bool booted_ = false;
    bool downloading_ = false;
    std::vector<uint8_t> image_;
    bool imageWordPending_ = false;
    uint16_t imageFirstWord_ = 0;

    std::deque<Message> messages_;
    std::deque<Message> frames_;
    Message current_;
    bool hasCurrent_ = false;
    size_t txPos_ = 0, fifoPos_ = 0;
    bool credit_ = false;
    uint16_t sequence_ = 0;
    std::chrono::steady_clock::time_point presentedAt_;

    bool decoderOutstanding_ = false;
    std::vector<uint16_t> decoderWords_;
    std::vector<uint8_t> decodedAudio_;
    DecodedAudioSink decodedAudioSink_;
    std::chrono::steady_clock::time_point nextDecoderRequest_;

    MediaEngine engine_;
    bool withEngine_;
};
