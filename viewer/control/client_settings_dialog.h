#pragma once
// The client-settings dialog: the media option (video and audio, video only,
// audio only) and, for an MPEG-4 device, the protocol option (multicast, or
// unicast over UDP, TCP or HTTP), read from and saved to the registry.
#include <windows.h>

#include <cstdint>

class ClientSettingsDialog {
public:
    // Registry values: media option 0 video and audio, 1 video only, 2 audio
    // only; protocol option 0 UDP, 1 TCP, 2 HTTP, 3 multicast.
    static constexpr int kMulticast = 3;
    static constexpr int kDebugLevel = 2;

    ClientSettingsDialog(HINSTANCE module, HWND parent);
    ~ClientSettingsDialog();
    ClientSettingsDialog(const ClientSettingsDialog&) = delete;
    ClientSettingsDialog& operator=(const ClientSettingsDialog&) = delete;

    // Reads the options and creates the controls that are missing over
    // rect; mediaKind 2 (MJPEG) offers no protocol choice.
    void Setup(const RECT& rect, uint16_t mediaKind);
    // Writes the options; false when the registry key cannot be made.
    bool Save();
    HWND Window() const { return window_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND Child(int id, const wchar_t* cls, const wchar_t* text, DWORD style, int left, int top, int right, int bottom);

    HINSTANCE module_;
    HWND window_ = nullptr;
    uint16_t mediaKind_ = 1;
    int mediaOption_ = 0;
    int protocolOption_ = 0;
};
