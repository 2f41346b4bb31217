#pragma once
#include <string>

// One board driver node, opened for one call and closed with the object.
// On the board the node is a character device and a request is an ioctl. In a
// PC device root the node is a regular file and the same request acts on the
// file-backed board simulation (board_sim.h), so callers never tell the two apart.
class BoardNode {
public:
    // devicePathOfNode: e.g. "/dev/dumbio"; resolved under the device root.
    explicit BoardNode(const char* devicePathOfNode);
    ~BoardNode();
    BoardNode(const BoardNode&) = delete;
    BoardNode& operator=(const BoardNode&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool simulated() const { return simulated_; }

    // 0, or -1 with errno set.
    int request(unsigned long code, void* arg);

    // Excludes every other process from this node's state until unlock(), for a
    // read-modify-write made of separate requests. The simulation locks its state
    // file; a real driver has no lock of its own, so an advisory lock file in
    // /var/run stands in. 0, or -1 when the lock cannot be had.
    int lockExclusive();
    void unlock();

private:
    std::string devicePath_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool simulated_ = false;
    bool locked_ = false;
};

// Opens the node, makes one request and closes it again: for programs that
// issue a driver request of their own (e.g. the version words).
int boardRequest(const char* devicePathOfNode, unsigned long code, void* arg);
