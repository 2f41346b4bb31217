// A small host window for the control's media under wine: a video area fed
// by the device's MJPEG push through the stream client (with the output the
// capability check chooses, then with ForceGDI), the DirectDraw YUY2 output
// drawn directly, the motion editor beside it and the client-settings
// dialog. It prints what it saw, one fact a line, and leaves screenshots
// (BMP) in the folder it is given.
//
//   media_test_host.exe <device address> <web port> <folder>
#include "http_media_pull.h"
#include "stream_manager.h"

#include "client_settings_dialog.h"
#include "direct_draw_output.h"
#include "motion_editor.h"
#include "video_window.h"
#include "widgets/subclassed_window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The Wine test samples the screenshots with the same 528 x 360 size and its own copy of the
// area's position, so a change here has to be made there too.
constexpr int kAreaWidth = 528, kAreaHeight = 360;
// Pictures drawn between the two screenshots of one output (a second's worth).
constexpr unsigned kPicturesBetweenShots = 25;
constexpr wchar_t kHostClass[] = L"NuvraMediaHost";

// The window procedure has no other way to the editor. It is null while the windows are created
// and again before they are destroyed, and HostProcedure then passes over it.
MotionEditor* g_editor = nullptr;

// Whichever handler returns true has filled result and ends the search; a message that neither the
// reflection nor the editor claims gets the system's default handling.
LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (ReflectToChild(message, wParam, lParam, result))
        return result;
    if (g_editor && g_editor->HandleMessage(window, message, wParam, lParam, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump(DWORD ms)
{
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // still 32 ms. Time is checked only between full drains of the queue, so a long message
    // handler can stretch the wait past ms.
    while (GetTickCount() - start < ms) {
        MSG m;
        // The null window takes in the messages of every window on this thread, so the area, the
        // editor and the dialogs are served as well as the host window.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(10);
    }
}

// Pumps until the count of pictures drawn reaches count, or no picture came
// for a stall's length: a starved machine draws slowly, a stalled stream not
// at all.
void PumpUntilDrawn(const ViewState& view, unsigned count)
{
    constexpr DWORD kStallMs = 30000;
    unsigned seen = view.framesDrawn;
    DWORD lastPicture = GetTickCount();
    while (view.framesDrawn < count && GetTickCount() - lastPicture < kStallMs) {
        // Messages go on being handled while waiting. The count is looked at once per 50 ms slice,
        // so it can end up above the one asked for, and on a stall the function returns with it
        // below; callers print the count to tell the two apart.
        Pump(50);
        if (view.framesDrawn != seen) {
            seen = view.framesDrawn;
            lastPicture = GetTickCount();
        }
    }
}

// Pumps for at least ms and until count more pictures were drawn: the
// picture between two screenshots has moved.
void PumpWhileDrawing(const ViewState& view, DWORD ms, unsigned count)
{
    // The count is taken before the timed wait, so pictures drawn during it are included. With
    // 1200 ms and 25 pictures, a stream that drew 30 in that time makes the second wait return at
    // once.
    const unsigned before = view.framesDrawn;
    Pump(ms);
    PumpUntilDrawn(view, before + count);
}

// The window's client area as a 24-bit BMP file.
bool Screenshot(HWND window, const std::string& file)
{
    RECT r;
    GetClientRect(window, &r);
    const int w = r.right, h = r.bottom;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A positive height makes the rows bottom-up, the order in which the Wine test's Bitmap reads
    // them back.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ before = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    // GDI may batch its calls, so the copy has to be finished before the bitmap's memory is read
    // directly below.
    GdiFlush();
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
    // 16. The DIB section lays out its rows the same way, so the memory can be written in one
    // piece.
    const DWORD stride = DWORD((w * 3 + 3) & ~3), size = stride * DWORD(h);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    // The pixels follow the two headers directly, 14 + 40 = 54 bytes in.
    head.bfOffBits = sizeof head + sizeof info.bmiHeader;
    head.bfSize = head.bfOffBits + size;
    bool ok = false;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        ok = std::fwrite(&head, sizeof head, 1, f) == 1 &&
            std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 && std::fwrite(bits, 1, size, f) == size;
        std::fclose(f);
    }
    // A bitmap cannot be deleted properly while it is selected into a device context, so the
    // previous one goes back first.
    SelectObject(memory, before);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return ok;
}

// Answers the message boxes the editor shows, printing them.
class MessageBoxCloser {
public:
    // A thread of its own is needed because a message box holds up the thread that shows it until
    // it is answered. The thread looks over the top-level windows, then sleeps 50 ms, until the
    // destructor stops it.
    MessageBoxCloser()
        : thread_([this] {
              while (!stop_) {
                  EnumWindows(
                      [](HWND w, LPARAM) -> BOOL {
                          DWORD pid = 0;
                          GetWindowThreadProcessId(w, &pid);
                          char cls[32] = {};
                          GetClassNameA(w, cls, sizeof cls);
                          // #32770 is the system's dialog class, which message boxes share. The
                          // process check leaves the dialogs of other programs alone, and the
                          // visibility check passes over boxes not on screen yet.
                          if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(w)) {
                              char title[100] = {}, text[200] = {};
                              GetWindowTextA(w, title, sizeof title);
                              GetDlgItemTextA(w, 0xFFFF, text, sizeof text);
                              std::printf("message %s: %s\n", title, text);
                              std::fflush(stdout);
                              // Posting does not wait for the box's thread. A box still visible at
                              // the next pass is printed and answered again.
                              PostMessageW(w, WM_COMMAND, IDOK, 0);
                          }
                          return TRUE;
                      },
                      0);
                  Sleep(50);
              }
          })
    {
    }
    ~MessageBoxCloser()
    {
        // The flag has to be set before the join, or the loop would not end. The join can take the
        // rest of a pass and its sleep.
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in that order, and the new thread
    // reads this flag straight away.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Makes the video window for whichever pull asks. It keeps references to the view and the store
// and hands out the address of current, so main declares it after those two and before the pulls
// that use it.
class Host : public IStreamHost {
public:
    Host(HWND area, ViewState& view, MotionWindowStore& store) : area_(area), view_(view), store_(store) {}
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg) override
    {
        return std::make_unique<VideoWindow>(manager, jpeg, area_, view_, store_, &current);
    }
    // Public because main looks at the video window through it. The window pointer can be null and
    // is used only with the lock held.
    CurrentVideoWindow current;
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager&) override { return nullptr; }
    void StreamStarted() override {}

private:
    HWND area_;
    ViewState& view_;
    MotionWindowStore& store_;
};

// The size passed in counts the terminating null. A value of another type, or one too long for the
// 32 bytes, makes the call fail and so reads as <missing>, just like an absent one.
std::string RegistryValue(const char* name)
{
    char value[32] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Nuvra\\clientsetting", name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "<missing>";
    return value;
}

} // namespace

// Returns 2 for missing arguments and 1 when the first pull does not start. Later failures still
// end in 0, so a caller has to read the printed lines to learn what worked.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: media_test_host <device address> <web port> <folder>\n");
        return 2;
    }
    const std::string address = argv[1], folder = argv[3];
    const uint16_t port = uint16_t(std::atoi(argv[2]));
    HINSTANCE module = GetModuleHandleW(nullptr);

    WNDCLASSW c{};
    c.lpfnWndProc = HostProcedure;
    c.hInstance = module;
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.lpszClassName = kHostClass;
    RegisterClassW(&c);
    // The extra 300 pixels of width leave room for the editor's panel, and WS_CLIPCHILDREN keeps
    // the host's white background from being painted over the video area.
    HWND main = CreateWindowExW(0, kHostClass, L"media test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                                0, 0, kAreaWidth + 300, kAreaHeight + 80, nullptr, nullptr, module, nullptr);
    HWND area = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_BLACKRECT, 5, 30,
                                kAreaWidth, kAreaHeight, main, nullptr, module, nullptr);

    ViewState view;
    view.videoArea = area;
    MotionWindowStore store;
    ControlMediaContext context{module,
                                view,
                                [&](const std::string& verb, const std::string& url) {
                                    HttpRequest request;
                                    request.verb = verb;
                                    request.host = address;
                                    request.port = port;
                                    const size_t question = url.find('?');
                                    // A POST is split at the question mark, which stays with the
                                    // object: "/a?x=1&y=2" becomes object "/a?" and body
                                    // "x=1&y=2". Other verbs send the whole URL as the object.
                                    request.object = verb == "POST" ? url.substr(0, question + 1) : url;
                                    if (verb == "POST" && question != std::string::npos)
                                        request.body = url.substr(question + 1);
                                    return SendHttpRequest(request, 80000, 5000);
                                },
                                [] {
                                    // Fixed values in place of a query to the device. The enabled
                                    // first window and its name agree with the settings the Wine
                                    // test starts the device with.
                                    device_reply::DeviceParameters p;
                                    p.windowEnabled[0] = 1;
                                    p.windowName[0] = "Door";
                                    p.sensitivity = 3;
                                    return p;
                                },
                                {}};
    MotionEditor editor(context, store);
    // Set before Show, so that messages the editor's controls send to the host window while being
    // set up can already reach it.
    g_editor = &editor;
    // The panel right of the area and its frame, as in the control.
    RECT withPanel;
    GetClientRect(main, &withPanel);
    // The area and a 5-pixel margin on both sides: 5 + 528 + 5 = 538 pixels wide, at the full
    // client height.
    const RECT withoutPanel{0, 0, 5 + kAreaWidth + 5, withPanel.bottom};
    editor.Show(main, true, withoutPanel, withPanel);
    Pump(200);

    // The device's MJPEG push into the video window.
    CStreamManager manager(nullptr, kCodecMjpegHttp);
    manager.httpPort = port;
    Host host(area, view, store);
    CHttpMediaPull pull(address, host, CHttpMediaPull::kVideo, manager);
    if (!pull.Start()) {
        std::printf("pull not started\n");
        return 1;
    }
    // The renderer is made after a successful Start and before Resume. The end of the run goes
    // through Stop, DestroyRenderer and Close, and the second pull repeats the same order.
    pull.CreateRenderer();
    pull.Resume();
    // 60 is also the least the Wine test accepts. A stalled stream ends the wait early, and the
    // lower number printed next shows it.
    PumpUntilDrawn(view, 60);
    std::printf("pictures drawn %u\n", view.framesDrawn.load());
    {
        // The lock covers every use of the window pointer, and the block ends it before messages
        // are pumped again.
        std::lock_guard<std::mutex> hold(host.current.lock);
        VideoWindow* video = host.current.window;
        std::printf("video output %s\n", video ? VideoWindow::OutputName(video->CurrentOutput()) : "none");
        // Where a stream that stood still stopped: the pull, the decoder or the display.
        std::printf("pull active %d frames dropped %u decoded %u shown %u\n", pull.Active() ? 1 : 0,
                    manager.DroppedVideoFrames(), video ? video->PicturesDecoded() : 0,
                    video ? video->PicturesShown() : 0);
    }
    // A click toggles the check box, so it is sent only when the first window has no frame yet;
    // otherwise it could take the frame away.
    if (!editor.Frame(0))
        SendDlgItemMessageW(main, MotionEditor::kFirstCheck, BM_CLICK, 0, 0);
    Pump(300);
    std::printf("screenshot %d\n", Screenshot(main, folder + "\\shot1.bmp") ? 1 : 0);
    // The Wine test compares the two shots point by point and expects movement, so new pictures
    // must have been drawn in between.
    PumpWhileDrawing(view, 1200, kPicturesBetweenShots);
    std::printf("screenshot %d\n", Screenshot(main, folder + "\\shot2.bmp") ? 1 : 0);
    {
        std::lock_guard<std::mutex> hold(host.current.lock);
        VideoWindow* video = host.current.window;
        std::printf("snapshot %d\n", video && video->SaveSnapshot(folder + "\\snapshot.jpg", 5000) ? 1 : 0);
        // The folder does not exist, so this save has to fail: the line checks that a failed write
        // is reported as one.
        std::printf("snapshot elsewhere %d\n",
                    video && video->SaveSnapshot(folder + "\\no-such-folder\\snapshot.jpg", 5000) ? 1 : 0);
    }
    RECT areaRect;
    GetWindowRect(area, &areaRect);
    std::printf("area %ld %ld %ld %ld\n", areaRect.left, areaRect.top, areaRect.right - areaRect.left,
                areaRect.bottom - areaRect.top);
    if (HWND frame = editor.Frame(0)) {
        RECT r;
        GetWindowRect(frame, &r);
        // A count of two converts both corners of the rectangle from screen to video-area
        // coordinates, which the Wine test adds to the area's own position.
        MapWindowPoints(nullptr, area, reinterpret_cast<POINT*>(&r), 2);
        std::printf("frame %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        // The editor saves the frame where the user left it.
        SetWindowPos(frame, nullptr, 30, 40, 120, 90, SWP_NOZORDER);
        Pump(100);
        // Has to be running before Save, whose message box would otherwise wait for a user. It
        // lives through the pumping after it and is joined at the end of the block.
        MessageBoxCloser closer;
        std::printf("save %d\n", int(editor.Save()));
        Pump(300);
    } else {
        std::printf("frame none\n");
    }
    pull.Stop();
    pull.DestroyRenderer();
    pull.Close();

    // ForceGDI: the same push drawn with GDI alone.
    view.forceGdi = true;
    // Made after the first pull is closed and forceGdi is set, so its video window starts out with
    // the new setting. Host and manager are shared with the first pull.
    CHttpMediaPull forced(address, host, CHttpMediaPull::kVideo, manager);
    // Unlike the first pull, a failure here does not end the run, since the checks that follow
    // need no stream.
    if (forced.Start()) {
        forced.CreateRenderer();
        forced.Resume();
        // The view's count carries on from the first pull, so only the difference tells what this
        // one drew.
        const unsigned before = view.framesDrawn;
        PumpUntilDrawn(view, before + 20);
        {
            std::lock_guard<std::mutex> hold(host.current.lock);
            std::printf("forced video output %s\n",
                        host.current.window ? VideoWindow::OutputName(host.current.window->CurrentOutput()) : "none");
        }
        std::printf("forced pictures drawn %u\n", view.framesDrawn - before);
        std::printf("screenshot %d\n", Screenshot(main, folder + "\\shot3.bmp") ? 1 : 0);
        PumpWhileDrawing(view, 1200, kPicturesBetweenShots);
        std::printf("screenshot %d\n", Screenshot(main, folder + "\\shot4.bmp") ? 1 : 0);
        forced.Stop();
        forced.DestroyRenderer();
        forced.Close();
    } else {
        std::printf("forced pull not started\n");
    }

    // The DirectDraw output itself, whatever the capability check says: eight
    // colour bars (white, yellow, cyan, green, magenta, red, blue, black) of
    // a 360 x 240 picture through each kind of surface.
    {
        // Comes after the pulls' part, so that no stream draws over the same area. Init's result
        // is printed but does not stop the surfaces from being tried.
        DirectDrawOutput directDraw(area, main);
        std::printf("directdraw capable %d\n", directDraw.Init() ? 1 : 0);
        std::printf("directdraw devices %zu\n", directDraw.Devices().size());
        const int w = 360, h = 240;
        // A row is 360 * 3 = 1080 bytes, already a multiple of four, so it needs no padding to
        // serve as a DIB. Another width might.
        std::vector<uint8_t> bars(size_t(w) * h * 3);
        // Red, green, blue of each bar.
        const uint8_t colours[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Each bar is 360 / 8 = 45 pixels wide: x = 44 gives 352 / 360 = 0, x = 45 gives 1
                // and x = 359 gives 7, the last entry.
                const uint8_t* c = colours[x * 8 / w];
                uint8_t* p = &bars[(size_t(y) * w + x) * 3];
                p[0] = c[2];
                p[1] = c[1];
                p[2] = c[0];
            }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        // The negative height marks the rows as top-down, matching the buffer, whose first row is
        // the top one.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        for (auto format : {DirectDrawOutput::SurfaceFormat::kYuy2, DirectDrawOutput::SurfaceFormat::kDisplay}) {
            const bool yuy2 = format == DirectDrawOutput::SurfaceFormat::kYuy2;
            const bool made = directDraw.CreateSurfaces(w, h, format);
            int shown = 0;
            // Without surfaces nothing is drawn and shown stays 0. Otherwise it counts the
            // successful draws out of three, with a pause after each that lets messages through.
            for (int i = 0; made && i < 3; ++i) {
                shown +=
                    (yuy2 ? directDraw.ShowYuy2(bars.data()) : directDraw.ShowThroughGdi(info, bars.data())) ? 1 : 0;
                Pump(100);
            }
            std::printf("%s surfaces %d shown %d\n", yuy2 ? "yuy2" : "display", made ? 1 : 0, shown);
        }
    }

    // The client-settings dialog: video only, unicast over TCP.
    ClientSettingsDialog settings(module, main);
    settings.Setup({0, 0, 400, 300}, 1);
    SendDlgItemMessageW(settings.Window(), 226, BM_CLICK, 0, 0);
    SendDlgItemMessageW(settings.Window(), 242, BM_CLICK, 0, 0);
    // Index 1 is the second entry. Unlike the button clicks, CB_SETCURSEL sends the dialog no
    // notification of the change.
    SendDlgItemMessageW(settings.Window(), 241, CB_SETCURSEL, 1, 0);
    std::printf("settings saved %d\n", settings.Save() ? 1 : 0);
    std::printf("registry videooption=%s protocoloption=%s debuglevel=%s\n", RegistryValue("videooption").c_str(),
                RegistryValue("protocoloption").c_str(), RegistryValue("debuglevel").c_str());
    // An MJPEG device offers no protocol choice: only the media option is saved.
    ClientSettingsDialog mjpeg(module, main);
    mjpeg.Setup({0, 0, 400, 300}, 2);
    std::printf("mjpeg protocol choice %d\n", GetDlgItem(mjpeg.Window(), 241) != nullptr ? 1 : 0);
    SendDlgItemMessageW(mjpeg.Window(), 227, BM_CLICK, 0, 0);
    std::printf("mjpeg settings saved %d\n", mjpeg.Save() ? 1 : 0);
    // The protocol is expected to be still the 1 saved by the first dialog, which shows that this
    // save left it alone.
    std::printf("mjpeg registry videooption=%s protocoloption=%s\n", RegistryValue("videooption").c_str(),
                RegistryValue("protocoloption").c_str());
    // Cleared first because DestroyWindow sends messages to HostProcedure before it returns, and
    // they should no longer go to the editor.
    g_editor = nullptr;
    DestroyWindow(main);
    std::fflush(stdout);
    return 0;
}
