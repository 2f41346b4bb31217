/*
 * Follows three live store values and drives the codec chip's display from them. Initial opens the
 * chip and passes the store pointers and the codec semaphore to bind. Execute then hands pass the
 * local time every 100 ms. active_ remembers which way the display was last switched, so the
 * switching commands go out only on a change. Initial or bind must come before the thread starts,
 * because the store pointers begin as null.
 */
#include "osd_thread.h"

#include "ipc_layout.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "vcodec.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr useconds_t kPassUs = 100000;
constexpr useconds_t kChipSettleUs = 10000;
constexpr int kCodecLockWaitMs = 200;
constexpr char kImprintOn = '2';

} // namespace

std::string imprintText(const std::string& text, const std::tm& local)
{
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = text.empty() ? clock : text + "-" + clock;
    // The cut falls at the end, so the clock is shortened first: a text of 91 characters still
    // fits whole (91 + 1 + 8 = 100).
    if (out.size() > size_t(OSDThread::kMaxImprint))
        out.resize(size_t(OSDThread::kMaxImprint));
    return out;
}

OSDThread::~OSDThread()
{
    if (deviceOpen_)
        vcodex_close();
}

void OSDThread::bind(const char* serviceStop, const char* imprint, const char* text, int codecLockSem)
{
    serviceStop_ = serviceStop;
    imprint_ = imprint;
    text_ = text;
    codecLockSem_ = codecLockSem;
}

int OSDThread::Initial(const char* codecDevice)
{
    if (vcodex_open(codecDevice) < 0)
        return -1;
    deviceOpen_ = true;
    const char* serviceStop = store::getConfigValue("additional", "servicestop", 0, nullptr);
    const char* imprint = store::getConfigValue("video", "imprinttimestamp", 0, nullptr);
    const char* text = store::getConfigValue("video", "text", 0, nullptr);
    const int lock = OpenSem(ipc::kCodecLockSemKey, 1);
    if (serviceStop == nullptr || imprint == nullptr || text == nullptr || lock < 0)
        return -1;
    bind(serviceStop, imprint, text, lock);
    return 0;
}

bool OSDThread::pass(const std::tm& local)
{
    // Only the first character decides, so an empty setting counts as off.
    const bool wanted = imprint_[0] == kImprintOn;
    if (!wanted && !active_)
        return true;
    // The chip's command words must not interleave with the capture's reads or
    // with ctlhub's encoder set-up.
    if (P_Sem_timed(codecLockSem_, 0, kCodecLockWaitMs) != 0)
        return false;
    if (wanted) {
        if (!active_) {
            active_ = true;
            enc_osd_on_off(0, 1);
            usleep(kChipSettleUs);
            set_font(0, 1, 2, 3);
            usleep(kChipSettleUs);
        }
        // The text is read afresh on each pass, so an edit shows on the next one; strnlen stops
        // the read after kMaxImprint characters.
        const std::string line = imprintText(std::string(text_, strnlen(text_, kMaxImprint)), local);
        enc_display_string(0, 1, 1, line.c_str());
    } else {
        active_ = false;
        enc_osd_on_off(0, 0);
        usleep(kChipSettleUs);
    }
    V_Sem(codecLockSem_, 0);
    return true;
}

int OSDThread::Execute(void*)
{
    while (!StopRequested() && serviceStop_[0] == '0') {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        pass(local);
        usleep(kPassUs);
    }
    return 0;
}
