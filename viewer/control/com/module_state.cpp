/*
 * Holds the module handle and two separate interlocked counts in file statics; unloading is
 * allowed when both are zero at once.
 */
#include "module_state.h"

namespace com {

static HINSTANCE instance_;
static LONG objects_;
static LONG locks_;

void SetModuleInstance(HINSTANCE instance) { instance_ = instance; }
HINSTANCE ModuleInstance() { return instance_; }

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH + 1] = {};
    // On failure the length is 0, so the caller gets an empty string.
    DWORD length = GetModuleFileNameW(instance_, path, MAX_PATH);
    return std::wstring(path, length);
}

void ObjectCreated() { InterlockedIncrement(&objects_); }
void ObjectDestroyed() { InterlockedDecrement(&objects_); }
void LockServer(bool lock) { lock ? InterlockedIncrement(&locks_) : InterlockedDecrement(&locks_); }
bool CanUnload() { return objects_ == 0 && locks_ == 0; }

} // namespace com
