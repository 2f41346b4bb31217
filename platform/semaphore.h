#pragma once

// One System V semaphore set. A creator object (mode 1) removes the set when it
// is deleted; an object that opened an existing set (mode 2) leaves it. Every
// operation uses SEM_UNDO: what a process holds when it dies is given back.
class Semaphore {
public:
    static constexpr int kCreator = 1;
    static constexpr int kOpener = 2;

    // Creates the set exclusively (mode 1, every value 0), or else opens it (mode 2).
    // NULL when both fail.
    static Semaphore* createNew(int key, int count);
    // Mode 1 creates exclusively, any other mode opens; NULL when that call fails.
    static Semaphore* createNew(int mode, int key, int count);

    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // -1 for n outside the set, else semctl's result.
    int SetVal(int n, int value);
    // Blocking take and give of semaphore n; semop's result.
    int P(int n);
    int V(int n);

    int id() const { return id_; }
    int mode() const { return mode_; }
    int key() const { return key_; }

private:
    Semaphore(int id, int mode, int count, int key) : id_(id), mode_(mode), count_(count), key_(key) {}

    int id_;
    int mode_;
    int count_;
    int key_;
};
