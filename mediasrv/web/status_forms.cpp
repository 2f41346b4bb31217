// Forms that report the device's state: getiostatus, getsnapshot, systeminfo
// and the configuration frameset config.cgi.
#include "form_reply.h"
#include "web_forms.h"
#include "store_view.h"

#include "ipc_layout.h"
#include "media_records.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gSnapShot_Mutex;
// The capture thread holds an entry only while storing one picture.
constexpr int kEntryWaitMs = 1000;

char eventFlag(const char* key)
{
    const char* v = store_view::liveValue("event", key, "0");
    return v[0] ? v[0] : '0';
}

struct SnapshotRing {
    tag_SnapShot_Ring* ring = nullptr;
    int semId = -1;
};

// Attached on first success and kept for the process.
SnapshotRing& snapshotRing()
{
    static SnapshotRing r;
    if (!r.ring)
        r.ring = AttachShm<tag_SnapShot_Ring>(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize).address;
    if (r.ring && r.semId < 0) {
        r.semId = OpenSem(ipc::kSnapshotRingSemKey, static_cast<int>(media::kSnapshotCount));
        if (r.semId < 0)
            printf("fSnapshotSemID Error!!\n");
    }
    return r;
}

} // namespace

void web_getIOStatus(webs_t wp, char*, char*)
{
    char line[96];
    int n = snprintf(line, sizeof(line), "VIDEO=%c AUDIO=%c PTZ=%c PW1=%c PW2=%c FAULT=%c SYS=%c\n",
                     eventFlag("video01status") == '1' ? '3' : '0', eventFlag("audioteststatus") == '1' ? '3' : '0',
                     eventFlag("ptzstatus") == '0' ? '3' : '0', eventFlag("power01status") == '0' ? '3' : '0',
                     eventFlag("power02status") == '0' ? '3' : '0', eventFlag("faultstatus") == '0' ? '0' : '2',
                     eventFlag("sysstatus"));
    std::string length = "Content-Length: " + std::to_string(n);
    writePlainHead(wp, "HTTP/1.1 200 OK", {length.c_str()});
    websWriteBlock(wp, line, n);
    websDone(wp, 200);
}

void web_getSnapShot(webs_t wp, char*, char*)
{
    std::lock_guard<std::mutex> hold(gSnapShot_Mutex);
    SnapshotRing& r = snapshotRing();
    if (websGetSocket(wp) < 0) {
        websDone(wp, 200);
        return;
    }
    if (!r.ring || r.semId < 0) {
        websError(wp, 503, "Snapshot buffer unavailable");
        websDone(wp, 503);
        return;
    }
    int newest = r.ring->newest;
    if (newest < 0 || newest >= static_cast<int>(media::kSnapshotCount)) {
        websError(wp, 503, "No picture yet");
        websDone(wp, 503);
        return;
    }
    std::vector<uint8_t> picture(media::kSnapshotPictureRoom);
    bool valid = false;
    if (P_Sem_timed(r.semId, newest, kEntryWaitMs) == 0) {
        const tag_SnapShot_Element& e = r.ring->elements[newest];
        valid = e.valid == 1u;
        memcpy(picture.data(), e.picture, picture.size());
        V_Sem(r.semId, newest);
    }
    const uint8_t* jpeg = nullptr;
    size_t length = 0;
    if (!valid || !media::snapshotJpeg(picture.data(), picture.size(), &jpeg, &length)) {
        websError(wp, 503, "No picture yet");
        websDone(wp, 503);
        return;
    }
    std::string lengthLine = "Content-Length: " + std::to_string(length);
    writePlainHead(wp, "HTTP/1.1 200 OK", {"Content-Type: image/jpeg", lengthLine.c_str()});
    websWriteBlock(wp, reinterpret_cast<const char*>(jpeg), static_cast<int>(length));
    websDone(wp, 200);
}

void web_SystemInfo(webs_t wp, char*, char*)
{
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    websWrite(wp, "Model=%s\n", store_view::liveValue("system", "modelname", ""));
    websWrite(wp, "HostName=%s\n", store_view::liveValue("system", "hostname", ""));
    websWrite(wp, "RTSPPort=%s\n", store_view::liveValue("rtsp", "rtspport", ""));
    websWrite(wp, "CameraNumber=%d\nUartNumber=%d\nDINumber=%d\nDONumber=%d\n", 1, 1, 2, 2);
    websWrite(wp, "VideoCodec=%s,%s\nAudioCodec=%s\n", "MP4V", "MJPG", "PCMU");
    websWrite(wp, "FirmwareVersion=%s\n", store_view::liveValue("system", "firmwareversion", ""));
    websWrite(wp, "MotionDetectionMethod=%d\n", 3);
    websWrite(wp, "StreamingSupport=1,[1,1,(1,3,2)]\n");
    websWrite(wp, "StreamingNowCodec=%s\n", store_view::liveValue("video", "codectype", ""));
    websWrite(wp, "MagicCode=%s\n", store_view::liveValue("system", "magiccode", ""));
    websWrite(wp, "MACAddress=%s\n", store_view::liveValue("system", "macaddress", ""));
    websDone(wp, 200);
}

// Browsers refuse a reply without a status line on ports other than 80, so the
// frameset gets the plain reply head.
void web_ConfigPage(webs_t wp, char*, char*)
{
    writePlainHead(wp, "HTTP/1.0 200 OK", {"Content-Type: text/html"});
    websWrite(wp,
              "<html><head><meta http-equiv=\"Cache-Control\" content=\"no-cache\"></head>\r\n"
              "<frameset rows=\"50,50,15,*,0\" border=\"0\" frameborder=\"0\" framespacing=\"0\">\r\n"
              "<frame src=\"/name.html\" name=\"name\" scrolling=\"NO\" noresize>\r\n"
              "<frameset cols=\"65%%,35%%\" border=\"0\" frameborder=\"0\" framespacing=\"0\">\r\n"
              "<frame src=\"/basic_info.asp\" name=\"basicinfo\" scrolling=\"NO\" noresize>\r\n"
              "<frame src=\"/led.asp\" name=\"led\" scrolling=\"NO\" noresize>\r\n"
              "</frameset>\r\n"
              "<frame src=\"/topplan1.html\" name=\"topplan1\" scrolling=\"NO\" noresize>\r\n"
              "<frameset cols=\"20%%,*\" border=\"0\" frameborder=\"0\" framespacing=\"0\">\r\n"
              "<frame src=\"/mainleft.asp\" name=\"left\" scrolling=\"AUTO\" noresize>\r\n"
              "<frame src=\"/mainviewer.asp\" name=\"mid\" scrolling=\"AUTO\" noresize>\r\n"
              "</frameset>\r\n"
              "<frame src=\"/topplan.html\" name=\"topplan\" scrolling=\"NO\" noresize>\r\n"
              "</frameset></html>\r\n");
    websDone(wp, 200);
}
