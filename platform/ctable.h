#pragma once
#include <atomic>
#include <pthread.h>

// One node of a CTable. The payload belongs to whoever put it in; a node never
// frees it. Plain accessors, no locking.
class CElement {
public:
    explicit CElement(void* payload) : payload_(payload) {}

    void* getBuffer() const { return payload_; }
    void setBuffer(void* payload) { payload_ = payload; }
    CElement* getNextElement() const { return next_; }
    void setNextElement(CElement* next) { next_ = next; }
    CElement* getPrevElement() const { return prev_; }
    void setPrevElement(CElement* prev) { prev_ = prev; }

private:
    CElement* prev_ = nullptr;
    CElement* next_ = nullptr;
    void* payload_;
};

// A doubly linked list of payload pointers under one non-recursive mutex.
// getCount() and the destructor take no lock: a caller that walks the list by
// getIndex while another thread may remove nodes holds a lock of its own.
class CTable {
public:
    CTable();
    ~CTable();
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;

    void addNew(void* payload);
    // The n-th node from the head (0 = head), or NULL when n is out of range.
    CElement* getIndex(int n);
    void deleteIndex(int n);
    // Removes the first node from the head that holds payload; nothing when none does.
    void deleteElement(void* payload);
    // Removes that node of this list; nothing for NULL or a node of another list.
    void deleteElement(CElement* node);
    int getCount() const { return count_.load(std::memory_order_relaxed); }

private:
    CElement* nodeAt(int n) const;
    void unlink(CElement* node);

    std::atomic<int> count_{0};
    CElement* head_ = nullptr;
    CElement* tail_ = nullptr;
    pthread_mutex_t mutex_;
};
