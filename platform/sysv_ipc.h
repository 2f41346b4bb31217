#pragma once
// Plain System V wrappers used by every device program. No operation uses
// SEM_UNDO. Objects are created with mode 0600 (ipc::kObjectMode).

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
