/*
 * Records from the default wave input and feeds the samples to a talk sender. Start queues all
 * buffers with the device and launches CaptureLoop on its own thread; the device signals filled_,
 * and the loop passes each finished buffer to sender_ and queues it again. Stop ends the thread
 * before the sender and the device, and the destructor calls it too.
 */
#include "talk_recorder.h"

#include "wave_format.h"

std::unique_ptr<TalkRecorder> TalkRecorder::Start(std::unique_ptr<media::TalkSender> sender)
{
    std::unique_ptr<TalkRecorder> r(new TalkRecorder());
    r->filled_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX format = deviceWaveFormat();
    if (!r->filled_ ||
        waveInOpen(&r->in_, WAVE_MAPPER, &format, DWORD_PTR(r->filled_), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        r->in_ = nullptr;
        return nullptr;
    }
    for (int i = 0; i < kBuffers; ++i) {
        WAVEHDR& h = r->headers_[i];
        h.lpData = reinterpret_cast<LPSTR>(r->buffers_[i]);
        h.dwBufferLength = DWORD(sizeof r->buffers_[i]);
        if (waveInPrepareHeader(r->in_, &h, sizeof h) != MMSYSERR_NOERROR ||
            waveInAddBuffer(r->in_, &h, sizeof h) != MMSYSERR_NOERROR)
            return nullptr;
    }
    if (!sender->Start() || waveInStart(r->in_) != MMSYSERR_NOERROR)
        return nullptr;
    // Set before the thread starts, because CaptureLoop uses sender_ without a null check.
    r->sender_ = std::move(sender);
    r->capture_ = std::thread([raw = r.get()] { raw->CaptureLoop(); });
    return r;
}

void TalkRecorder::CaptureLoop()
{
    while (!stop_) {
        // The timeout lets the loop notice stop_ within about 100 ms even when no buffer arrives.
        if (WaitForSingleObject(filled_, 100) != WAIT_OBJECT_0)
            continue;
        // One signal of the auto-reset event may stand for several filled buffers, so all headers
        // are checked.
        for (WAVEHDR& h : headers_) {
            if (stop_ || !(h.dwFlags & WHDR_DONE))
                continue;
            sender_->Queue(reinterpret_cast<const int16_t*>(h.lpData), h.dwBytesRecorded / sizeof(int16_t));
            h.dwFlags &= ~WHDR_DONE;
            h.dwBytesRecorded = 0;
            waveInAddBuffer(in_, &h, sizeof h);
        }
    }
}

bool TalkRecorder::Stop()
{
    stop_ = true;
    if (capture_.joinable())
        capture_.join();
    if (sender_)
        sender_->Stop();
    bool ok = true;
    if (in_) {
        // The reset hands back buffers still queued, which must happen before they can be
        // unprepared.
        ok = waveInReset(in_) == MMSYSERR_NOERROR;
        for (WAVEHDR& h : headers_)
            if (h.dwFlags & WHDR_PREPARED)
                waveInUnprepareHeader(in_, &h, sizeof h);
        ok = waveInClose(in_) == MMSYSERR_NOERROR && ok;
        in_ = nullptr;
    }
    return ok;
}

TalkRecorder::~TalkRecorder()
{
    Stop();
    if (filled_)
        CloseHandle(filled_);
}
