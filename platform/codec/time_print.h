#pragma once
// The encoder's on-screen text lines and a clock that writes the local time
// into line 0 once a second.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "thread.h"

class OSDInfo {
public:
    struct Line {
        unsigned short x = 0, y = 0;
        char text[80] = {};
    };

    OSDInfo(unsigned short channel, unsigned short lines);

    // Lines outside the table are ignored; texts are cut to 79 characters.
    void setString(int line, const char* text);
    void setString(int line, int x, int y, const char* text);
    void setPosition(int line, int x, int y);
    // Prints the line and sends it to the encoder's OSD.
    void displayString(int line);
    void OSDOn();
    void OSDOff();
    void setColor(int a, int b, int c);

    const Line* line(int n) const;

private:
    std::vector<Line> lines_;
    unsigned short count_;
    unsigned short channel_;
};

class TimePrintThread : public Thread {
public:
    explicit TimePrintThread(unsigned short channel = 0, unsigned short lines = 1);
    ~TimePrintThread() override;

    // Puts the local time into line 0 and starts the clock.
    void TimeOn();
    // Turns the OSD off and stops the clock.
    void TimeOff();

    OSDInfo& osd() { return osd_; }

protected:
    int Execute(void* arg) override;

private:
    void putTime();

    OSDInfo osd_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
    std::mutex mutex_;
    std::condition_variable stopChanged_;
};
