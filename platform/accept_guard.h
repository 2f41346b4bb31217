#pragma once
// An accept loop that runs out of descriptors (or kernel memory) sees its
// listener readable again at once: without a pause it spins and logs without
// end, and nothing is served until the shortage ends. AcceptGuard tells the
// loop when to pause and logs the start and the end of each shortage once.

class AcceptGuard {
public:
    // How long the listener is left alone after a shortage.
    static constexpr int kPauseMs = 200;

    explicit AcceptGuard(const char* server) : server_(server) {}

    // After accept failed with err: true when it is a shortage, and the caller
    // pauses kPauseMs before accepting again.
    bool shortage(int err);
    // After a successful accept.
    void accepted();

private:
    const char* server_;
    bool short_ = false;
    unsigned long refused_ = 0;
};
