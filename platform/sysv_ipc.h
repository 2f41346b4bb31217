#pragma once
// Plain System V wrappers used by every device program. Objects are created
// with mode 0600 (ipc::kObjectMode).
//
// A semaphore a process takes it also gives back itself (codec lock, ring
// entries, request slots, log): those operations carry SEM_UNDO, so the kernel
// gives back what a process held when it died. The store set's lock and commit
// signal pass between processes and use the *_handover calls, which carry none.

extern "C" {
int OpenSem(int key, int count);
int CreateSem(int key, int count);
int SetSemVal(int id, int n, int value);
int P_Sem(int id, int n);
int P_Sem_nw(int id, int n);
int V_Sem(int id, int n);
int RemoveSem(int id);
int OpenShm(int key, int size);
int CreateShm(int key, int size);
void* GetShmBuffer(int id);
int RemoveShm(void* addr);
}

// An attach of a shared-memory segment: its address, nullptr when missing
// (no segment of that key at least that large) or not attached. Device code
// attaches through AttachShm and AttachShmById, which never hand out shmat's
// failure value (void*)-1.
enum class ShmFailure { kNone, kMissing, kNotAttached };

template <typename T>
struct ShmAttachment {
    T* address = nullptr;
    int id = -1;
    ShmFailure failure = ShmFailure::kMissing;
    explicit operator bool() const { return address != nullptr; }
};

ShmAttachment<void> attachShmSegment(int key, int size);
ShmAttachment<void> attachShmId(int id); // id from CreateShm or OpenShm; -1 counts as missing

// Attaches the existing segment key as a T.
template <typename T>
ShmAttachment<T> AttachShm(int key, int size)
{
    ShmAttachment<void> a = attachShmSegment(key, size);
    return {static_cast<T*>(a.address), a.id, a.failure};
}

// Attaches the segment id as a T.
template <typename T>
ShmAttachment<T> AttachShmById(int id)
{
    ShmAttachment<void> a = attachShmId(id);
    return {static_cast<T*>(a.address), a.id, a.failure};
}

// Takes semaphore n of set id, waiting at most timeoutMs. 0 taken, -2 timed out
// or interrupted, -1 other failure.
int P_Sem_timed(int id, int n, int timeoutMs);

// Without undo, for semaphores one process takes and another gives.
int P_Sem_handover_timed(int id, int n, int timeoutMs);
int P_Sem_handover_nw(int id, int n); // 1 taken, -1 not
int V_Sem_handover(int id, int n);
