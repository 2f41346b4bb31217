/*
 * Plays decoded sound through the default wave output, using a small set of buffers in turn. The
 * audio pipeline calls Play, which takes a header marked WHDR_DONE, fills it and queues it; the
 * device sets that flag again and signals done_ when the buffer has been played.
 */
#include "wave_player.h"

#include "wave_format.h"

#include <cstring>

std::unique_ptr<WavePlayer> WavePlayer::Open(CStreamManager& manager, const std::atomic<bool>& mute)
{
    std::unique_ptr<WavePlayer> player(new WavePlayer());
    player->done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX format = deviceWaveFormat();
    if (!player->done_ ||
        waveOutOpen(&player->out_, WAVE_MAPPER, &format, DWORD_PTR(player->done_), 0, CALLBACK_EVENT) !=
            MMSYSERR_NOERROR) {
        player->out_ = nullptr;
        return nullptr;
    }
    for (int i = 0; i < kBuffers; ++i) {
        player->headers_[i].lpData = reinterpret_cast<LPSTR>(player->buffers_[i]);
        // FreeHeader looks at this flag alone, so unused buffers must carry it from the start.
        player->headers_[i].dwFlags = WHDR_DONE; // free
    }
    player->pipeline_ =
        std::make_unique<media::AudioPipeline>(manager, static_cast<media::SoundOutput&>(*player), mute);
    return player;
}

WavePlayer::~WavePlayer()
{
    // The pipeline goes first, since it plays through the device and buffers released below.
    pipeline_.reset();
    if (out_) {
        // Marks queued buffers as done, without which they could not be unprepared.
        waveOutReset(out_);
        for (WAVEHDR& h : headers_)
            if (h.dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(out_, &h, sizeof h);
        waveOutClose(out_);
    }
    if (done_)
        CloseHandle(done_);
}

WAVEHDR* WavePlayer::FreeHeader()
{
    for (WAVEHDR& h : headers_)
        if (h.dwFlags & WHDR_DONE)
            return &h;
    return nullptr;
}

bool WavePlayer::Play(const int16_t* samples, size_t count, uint32_t)
{
    const DWORD start = GetTickCount();
    WAVEHDR* h = FreeHeader();
    while (h == nullptr) {
        // The limit covers the whole wait: after 60 ms, the next wait lasts at most 40. Unsigned
        // subtraction stays right when the tick count wraps.
        const DWORD waited = GetTickCount() - start;
        if (waited >= kFreeWaitMs)
            return false;
        WaitForSingleObject(done_, kFreeWaitMs - waited);
        h = FreeHeader();
    }
    if (h->dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(out_, h, sizeof *h);
    std::memcpy(h->lpData, samples, count * sizeof(int16_t));
    h->dwBufferLength = DWORD(count * sizeof(int16_t));
    h->dwFlags = 0;
    if (waveOutPrepareHeader(out_, h, sizeof *h) != MMSYSERR_NOERROR) {
        // Marks the buffer free again, or a failed call would take it out of use for good.
        h->dwFlags = WHDR_DONE;
        return false;
    }
    if (waveOutWrite(out_, h, sizeof *h) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(out_, h, sizeof *h);
        h->dwFlags = WHDR_DONE;
        return false;
    }
    return true;
}
