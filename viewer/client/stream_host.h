#pragma once
// What the stream client needs of the viewer control: the video window and
// the audio player that consume the stream manager's frames, and the
// control's frame-rate timer. The control implements it; tests implement it
// with their own consumers.
#include <memory>

class CStreamManager;

// A running consumer of the manager's frames; destroying it stops it.
class IMediaRenderer {
public:
    virtual ~IMediaRenderer() = default;
};

class IStreamHost {
public:
    virtual ~IStreamHost() = default;
    // A started video window taking frames from manager.Video(); null when
    // none can be made. jpeg: MJPEG pictures (else MPEG-4).
    virtual std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg) = 0;
    // A started audio player taking frames from manager.Audio(); null when
    // the audio output cannot be opened.
    virtual std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) = 0;
    // The stream plays: the control starts its once-a-second frame-rate timer.
    virtual void StreamStarted() = 0;
};
