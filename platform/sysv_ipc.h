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

// Takes semaphore n of set id, waiting at most timeoutMs. 0 taken, -2 timed out
// or interrupted, -1 other failure.
int P_Sem_timed(int id, int n, int timeoutMs);

// Without undo, for semaphores one process takes and another gives.
int P_Sem_handover_timed(int id, int n, int timeoutMs);
int P_Sem_handover_nw(int id, int n);  // 1 taken, -1 not
int V_Sem_handover(int id, int n);
