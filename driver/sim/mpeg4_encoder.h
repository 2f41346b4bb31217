#pragma once
#include <cstdint>
#include <vector>

#include "picture.h"

// MPEG-4 (advanced simple profile, no B-frames) through libxvidcore. Key
// frames come at the key interval and when forced, never on a scene change;
// they start with the video object and its VOL header, as the chip sends
// them; the visual object sequence header is the capture side's to add.
class Mpeg4Encoder {
public:
    struct Settings {
        int width = 720, height = 480;
        int timeBase = 30000; // picture period timeIncrement/timeBase seconds
        int timeIncrement = 1001;
        int keyInterval = 15;
        int quantiser = 5; // fixed-quantiser mode
        int bitRate = 0;   // bits per second; 0: fixed quantiser
        bool operator==(const Settings& o) const
        {
            return width == o.width && height == o.height && timeBase == o.timeBase &&
                timeIncrement == o.timeIncrement && keyInterval == o.keyInterval && quantiser == o.quantiser &&
                bitRate == o.bitRate;
        }
    };

    Mpeg4Encoder() = default;
    ~Mpeg4Encoder();
    Mpeg4Encoder(const Mpeg4Encoder&) = delete;
    Mpeg4Encoder& operator=(const Mpeg4Encoder&) = delete;

    // (Re)creates the encoder when the settings differ; the next frame is a key frame.
    bool configure(const Settings& settings);
    // Appends the elementary stream of one picture to out; false on failure.
    bool encode(const Picture& picture, bool forceKey, std::vector<uint8_t>& out, bool& keyFrame);

private:
    void close();
    void* handle_ = nullptr;
    Settings settings_;
    int sinceKey_ = 0; // frames since the last key frame
    std::vector<uint8_t> scratch_;
};

// Drops the visual object sequence, visual object and user data headers from
// an MPEG-4 elementary stream, keeping everything from the other start codes.
void stripSequenceHeaders(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
