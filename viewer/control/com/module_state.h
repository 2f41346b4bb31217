#pragma once
// The in-process server's module: its instance handle and path, and the
// count of live objects and server locks that DllCanUnloadNow answers from.
#include <windows.h>

#include <string>

namespace com {

void SetModuleInstance(HINSTANCE instance);
HINSTANCE ModuleInstance();
std::wstring ModulePath();

void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);
bool CanUnload();

} // namespace com
