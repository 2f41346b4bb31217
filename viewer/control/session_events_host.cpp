// Drives the control's session callback as the stream session's threads do,
// with the report types no session delivers yet, and prints the events a
// container receives and the thread each came on.
#include "liveviewx_ctrl.h"

#include "com/module_state.h"
#include "host_event_sink.h"

#include <cstring>
#include <string>
#include <thread>

namespace {

DWORD controlThread = 0;
int eventsSeen = 0;

// The events as the shared sink prints them, each followed by the thread it came on.
class ThreadNamingSink : public EventSink {
public:
    ThreadNamingSink() : EventSink("event") {}
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        HRESULT hr = EventSink::Invoke(id, riid, locale, flags, params, result, exception, argError);
        Say(GetCurrentThreadId() == controlThread ? "on the control's thread" : "on another thread");
        ++eventsSeen;
        return hr;
    }
};

// What a session thread would report: two types the control ignores (first:
// an event of theirs would come before the others), then a packet and an I/O
// status record, each alive only during its call.
void ReportFromSessionThread(void* control)
{
    Say("type 1 " + std::to_string(SessionEventCallback(control, 1, 0, 0, 0)));
    Say("type 6 " + std::to_string(SessionEventCallback(control, 6, 0, 0, 0)));
    unsigned char payload[] = {0, 1, 127, 255};
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, sizeof payload);
    void* data = nullptr;
    SafeArrayAccessData(bytes, &data);
    memcpy(data, payload, sizeof payload);
    SafeArrayUnaccessData(bytes);
    VARIANT packet;
    VariantInit(&packet);
    V_VT(&packet) = VT_ARRAY | VT_UI1;
    V_ARRAY(&packet) = bytes;
    Say("packet " +
        std::to_string(SessionEventCallback(control, kReportPacket, 2, 0, reinterpret_cast<intptr_t>(&packet))));
    VariantClear(&packet);

    // The first value of each item must not show: the event takes the second.
    FrameIoStatus io;
    io.videoLoss = 1;
    io.networkFailure = 0;
    const uint8_t items[6][2] = {{99, 11}, {99, 12}, {99, 21}, {99, 22}, {99, 31}, {99, 32}};
    memcpy(io.digitalInput, items[0], 4);
    memcpy(io.digitalOutput, items[2], 4);
    memcpy(io.powerInput, items[4], 4);
    Say("io status " +
        std::to_string(SessionEventCallback(control, kReportIoStatus, 0, 0, reinterpret_cast<intptr_t>(&io))));
    Say("no control " + std::to_string(SessionEventCallback(nullptr, kReportPacket, 2, 0, 0)));
}

} // namespace

int main()
{
    OleInitialize(nullptr);
    com::SetModuleInstance(GetModuleHandleW(nullptr));
    controlThread = GetCurrentThreadId();
    IUnknown* control = static_cast<IDispatch*>(new CLiveViewXCtrl);
    IConnectionPointContainer* container = nullptr;
    control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    IConnectionPoint* point = nullptr;
    container->FindConnectionPoint(DIID__DLiveViewXEvents, &point);
    ThreadNamingSink printer;
    DWORD cookie = 0;
    Say("advise " + std::to_string(point->Advise(&printer, &cookie)));
    std::thread(ReportFromSessionThread, static_cast<void*>(control)).join();

    // The events arrive through the control's message queue.
    const DWORD start = GetTickCount();
    while (eventsSeen < 2 && GetTickCount() - start < 10000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    point->Unadvise(cookie);
    point->Release();
    container->Release();
    Say("released " + std::to_string(control->Release()));
    OleUninitialize();
    return 0;
}
