// The control without decoders: streams run and are counted by the stream
// manager, but nothing is drawn or played.
#include "control_media.h"

namespace {

class NoMedia : public IControlMedia {
public:
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager&, bool, HWND) override { return nullptr; }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager&) override { return nullptr; }
};

} // namespace

std::unique_ptr<IControlMedia> MakeControlMedia(const ControlMediaContext&) { return std::make_unique<NoMedia>(); }
