#include "time_print.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vcodec.h"
#include "vcodec_internal.h"

OSDInfo::OSDInfo(unsigned short channel, unsigned short lines) : lines_(lines), count_(lines), channel_(channel) {}

const OSDInfo::Line* OSDInfo::line(int n) const { return n >= 0 && n < count_ ? &lines_[size_t(n)] : nullptr; }

void OSDInfo::setString(int line, const char* text)
{
    if (line < 0 || line >= count_ || !text)
        return;
    // The text goes through "%s", so a percent sign in it is shown as it stands.
    std::snprintf(lines_[size_t(line)].text, sizeof lines_[0].text, "%s", text);
}

void OSDInfo::setString(int line, int x, int y, const char* text)
{
    setPosition(line, x, y);
    setString(line, text);
}

void OSDInfo::setPosition(int line, int x, int y)
{
    if (line < 0 || line >= count_)
        return;
    // Coordinates are reduced to 16 bits: -1 becomes 65535.
    lines_[size_t(line)].x = static_cast<unsigned short>(x);
    lines_[size_t(line)].y = static_cast<unsigned short>(y);
}

void OSDInfo::displayString(int line)
{
    if (line < 0 || line >= count_)
        return;
    const Line& l = lines_[size_t(line)];
    std::printf("%d %d %d %d %s\n", channel_, line, l.x, l.y, l.text);
    display_string_enc(channel_, line, l.x, l.y, l.text);
}

void OSDInfo::OSDOn()
{
    enc_osd_on_off(channel_, 1);
    codecPause(1000);
    set_font(0, 1, 2, 3);
}

void OSDInfo::OSDOff()
{
    enc_osd_on_off(channel_, 0);
    codecPause(1000);
}

void OSDInfo::setColor(int a, int b, int c) { set_font(0, a, b, c); }

TimePrintThread::TimePrintThread(unsigned short channel, unsigned short lines) : osd_(channel, lines) {}

TimePrintThread::~TimePrintThread() = default;

void TimePrintThread::putTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    osd_.setString(0, text);
}

void TimePrintThread::TimeOn()
{
    if (running_)
        return;
    putTime();
    // Must be cleared before Start, or a restarted thread would see the old stop and leave its
    // loop at once.
    stop_ = false;
    // A failed start leaves running_ false, so a later TimeOn tries again.
    running_ = Start(nullptr) == 0;
}

void TimePrintThread::TimeOff()
{
    osd_.OSDOff();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that it cannot slip in between the thread's check of stop_ and
        // its wait, which would delay the stop by up to a second.
        stop_ = true;
        stopChanged_.notify_all();
    }
    Join();
    running_ = false;
}

int TimePrintThread::Execute(void*)
{
    osd_.OSDOn();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Released while the line is formatted and sent, so TimeOff can set the flag without
        // waiting for the device.
        lock.unlock();
        putTime();
        if (const auto* line = osd_.line(0))
            std::printf("%s\n", line->text);
        osd_.displayString(0);
        lock.lock();
        stopChanged_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_.load(); });
    }
    lock.unlock();
    std::printf("Time Off-------\n");
    // The thread may have switched the display on or sent a line after TimeOff's own OSDOff, so it
    // switches it off once more as its last act.
    osd_.OSDOff();
    return 0;
}
